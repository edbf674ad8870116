#pragma once
// BitLocker and device encryption of the system drive, asked of WMI (Win32_EncryptableVolume in
// root\CIMV2\Security\MicrosoftVolumeEncryption). A firmware change makes a protected drive ask
// for its recovery key at the next start unless its protectors were suspended first.
#include <functional>

enum class DriveProtection {
    kNone,          // not protected (a system without the namespace has no such encryption)
    kSuspended,     // protected; the protectors are now suspended until the next restart
    kSuspendedUntilResumed,  // protected; suspended with no restart count (Windows 7): until resumed
    kNotSuspended,  // protected, or it could not be told, and the protectors could not be suspended
};

// Suspends the system drive's protectors for one restart when it is protected (DisableKeyProtectors
// with a restart count of 1; plain suspension where Windows has no count). Initialises COM on the
// calling thread for the call.
DriveProtection SuspendSystemDriveProtection();

// Resumes the system drive's protectors (EnableKeyProtectors), for a suspension without a count.
// True when they are on again or the drive has no such encryption.
bool ResumeSystemDriveProtection();

namespace DriveEncryptionTesting {
// Answers in place of the system: a protected drive is a fact this machine cannot produce. An
// empty function restores the real question.
void OnSuspend(std::function<DriveProtection()> answer);
// The same for the resumption.
void OnResume(std::function<bool()> answer);
}  // namespace DriveEncryptionTesting
