#include "platform/AdminOnlySecurity.h"

#include <sddl.h>

namespace {
const wchar_t kFileSecurity[] = L"D:P(A;;FA;;;BA)(A;;FA;;;SY)";
// Owned by Administrators whatever the machine's default owner for administrators' objects is.
const wchar_t kFolderSecurity[] = L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";
const wchar_t kKeySecurity[] = L"O:BAD:P(A;CI;KA;;;BA)(A;CI;KA;;;SY)";

constexpr ACCESS_MASK kChangingRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                                        FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                        GENERIC_ALL;
constexpr ACCESS_MASK kKeyChangingRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC |
                                           WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// SYSTEM, Administrators, and the two names that stand for the owner (who must be one of those).
bool IsTrusted(PSID sid) noexcept {
    for (WELL_KNOWN_SID_TYPE type : {WinLocalSystemSid, WinBuiltinAdministratorsSid, WinCreatorOwnerSid,
                                     WinCreatorOwnerRightsSid})
        if (::IsWellKnownSid(sid, type)) return true;
    return false;
}

bool IsTrustedOwner(PSID owner) noexcept {
    return owner != nullptr && ::IsValidSid(owner) &&
           (::IsWellKnownSid(owner, WinLocalSystemSid) || ::IsWellKnownSid(owner, WinBuiltinAdministratorsSid));
}

bool AceLetsOthersChange(const ACE_HEADER* header, ACCESS_MASK changingRights) noexcept {
    switch (header->AceType) {
    case ACCESS_ALLOWED_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {
        // Both keep the mask and the SID at the same places.
        const auto* ace = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header);
        const PSID sid = const_cast<DWORD*>(&ace->SidStart);
        return (ace->Mask & changingRights) != 0 && !IsTrusted(sid);
    }
    case ACCESS_ALLOWED_COMPOUND_ACE_TYPE:
    case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE:
        // Not what a file system uses: granting anything through one counts against the folder.
        return (reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header)->Mask & changingRights) != 0;
    default:
        return false;  // denials, audits and labels grant nothing
    }
}
}  // namespace

bool BuildAdminOnlyDescriptor(AdminOnlyFor what, UniqueLocal& descriptor) noexcept {
    return ::ConvertStringSecurityDescriptorToSecurityDescriptorW(
               what == AdminOnlyFor::Folder ? kFolderSecurity : what == AdminOnlyFor::RegistryKey ? kKeySecurity : kFileSecurity,
               SDDL_REVISION_1,
               reinterpret_cast<PSECURITY_DESCRIPTOR*>(descriptor.Put()), nullptr) != FALSE;
}

namespace {
bool NobodyElseHolds(PSECURITY_DESCRIPTOR descriptor, ACCESS_MASK changingRights) noexcept {
    if (descriptor == nullptr || !::IsValidSecurityDescriptor(descriptor)) return false;
    PSID owner = nullptr;
    BOOL ownerDefaulted = FALSE;
    if (!::GetSecurityDescriptorOwner(descriptor, &owner, &ownerDefaulted) || !IsTrustedOwner(owner)) return false;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    // No DACL, or a null one, lets everyone do everything.
    if (!::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present || dacl == nullptr)
        return false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!::GetAce(dacl, i, &ace) || AceLetsOthersChange(static_cast<const ACE_HEADER*>(ace), changingRights))
            return false;
    }
    return true;
}
}  // namespace

bool IsAdminOnlyDescriptor(PSECURITY_DESCRIPTOR descriptor) noexcept { return NobodyElseHolds(descriptor, kChangingRights); }

bool IsAdminOnlyKeyDescriptor(PSECURITY_DESCRIPTOR descriptor) noexcept {
    return NobodyElseHolds(descriptor, kKeyChangingRights);
}
