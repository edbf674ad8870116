#pragma once
// A staged rollout: a release may go to a share of the tablets first. Each tablet has a place, its
// bucket (0 to 99), drawn from its own identity and the release's version, so it keeps its place
// while the share grows, and each release reaches another part of the fleet first.
#include <string>

// The share when a release names none: every tablet.
constexpr int kFullRollout = 100;
// The place of a tablet whose identity cannot be read: reached only when a release goes to all.
constexpr int kUnplacedBucket = 99;

// "0" to "100", digits only (at most three); false for anything else, which makes the release unusable.
[[nodiscard]] bool ParseRolloutShare(const std::wstring& text, int& share);

// SHA-256 over the UTF-8 of "<machine guid>:<version>", both with the letters A to Z in lower
// case; the first 8 bytes of the digest as a big-endian number, modulo 100.
int RolloutBucket(const std::wstring& machineGuid, const std::wstring& version);

// "MachineGuid" under HKLM\SOFTWARE\Microsoft\Cryptography, in the 64-bit view (a 32-bit program
// on 64-bit Windows would otherwise look in a key that does not hold it); false when it cannot be read.
[[nodiscard]] bool ReadMachineGuid(std::wstring& guid);

// Where this tablet stands for one release.
struct RolloutPlace {
    int share = kFullRollout;
    int bucket = kUnplacedBucket;
    bool machineKnown = false;  // the bucket came from the machine's identity
    bool Offered() const { return bucket < share; }
};

// The place of this machine for the release with that version and share.
RolloutPlace PlaceInRollout(const std::wstring& version, int share);
