/*
 * Builds security descriptors from fixed SDDL strings that admit Administrators and SYSTEM alone,
 * and judges the descriptors of existing objects. The two strict checks share NobodyElseHolds and
 * differ only in the mask of rights that count as changing, while OnlyTrustedCanChange takes its
 * mask from the caller and also accepts TrustedInstaller and one given user. All of them go in the
 * same order: a valid descriptor, an accepted owner, a DACL, then its entries one at a time. A
 * step that cannot be read gives false, so an unclear descriptor counts as changeable by others.
 */
#include "platform/AdminOnlySecurity.h"

#include <sddl.h>

namespace {
// There is no O: part here, so the owner is left to whoever creates the object or applies the
// descriptor.
const wchar_t kFileSecurity[] = L"D:P(A;;FA;;;BA)(A;;FA;;;SY)";
// Owned by Administrators whatever the machine's default owner for administrators' objects is.
const wchar_t kFolderSecurity[] = L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";
// Subkeys are containers, so CI alone carries the entries down; the folder's string needs OI as
// well for the files inside.
const wchar_t kKeySecurity[] = L"O:BAD:P(A;CI;KA;;;BA)(A;CI;KA;;;SY)";
// GA is a generic right, which the system maps to the object type's own rights, so one string fits
// different kinds of kernel object.
const wchar_t kKernelObjectSecurity[] = L"D:P(A;;GA;;;BA)(A;;GA;;;SY)";

// The generic bits are listed beside the specific ones because an inheritable entry can hold them
// unmapped, and a test of the specific bits alone would miss it.
constexpr ACCESS_MASK kChangingRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                                        FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                        GENERIC_ALL;
// The low bits mean different things on a key: 0x10 is FILE_WRITE_EA for a file but KEY_NOTIFY for
// a key, so the file mask would reject a key that others may merely read.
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

// One shared bit is enough. A read grant of 0x120089 to another account has none of the file
// rights above and passes; 0x12008B adds FILE_WRITE_DATA (0x2) and is reported.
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
               what == AdminOnlyFor::Folder         ? kFolderSecurity
               : what == AdminOnlyFor::RegistryKey  ? kKeySecurity
               : what == AdminOnlyFor::KernelObject ? kKernelObjectSecurity
                                                    : kFileSecurity,
               SDDL_REVISION_1,
               reinterpret_cast<PSECURITY_DESCRIPTOR*>(descriptor.Put()), nullptr) != FALSE;
}

namespace {
// Inherit-only entries count here too, because they decide who may change what is created inside.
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
    // A DACL that is there but has no entries passes: it grants nobody anything, the opposite of a
    // null one.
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

namespace {
// NT SERVICE\TrustedInstaller, which owns the system's own files.
bool IsTrustedInstaller(PSID sid) noexcept {
    // IsWellKnownSid has no type for this account, so its SID is parsed from text and compared; if
    // the parsing fails, the account is not accepted.
    static const wchar_t kTrustedInstaller[] = L"S-1-5-80-956008885-3425701886-2041247211-2451939935-2346082806";
    PSID trusted = nullptr;
    if (!::ConvertStringSidToSidW(kTrustedInstaller, &trusted)) return false;
    const bool same = ::EqualSid(sid, trusted) != FALSE;
    ::LocalFree(trusted);
    return same;
}

bool IsTrustedOrUser(PSID sid, PSID user) noexcept {
    if (sid == nullptr || !::IsValidSid(sid)) return false;
    return ::IsWellKnownSid(sid, WinLocalSystemSid) || ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
           IsTrustedInstaller(sid) || (user != nullptr && ::EqualSid(sid, user));
}
}  // namespace

bool OnlyTrustedCanChange(PSECURITY_DESCRIPTOR descriptor, PSID user, ACCESS_MASK rights) noexcept {
    if (descriptor == nullptr || !::IsValidSecurityDescriptor(descriptor)) return false;
    PSID owner = nullptr;
    BOOL ownerDefaulted = FALSE;
    if (!::GetSecurityDescriptorOwner(descriptor, &owner, &ownerDefaulted) || !IsTrustedOrUser(owner, user)) return false;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    if (!::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present || dacl == nullptr) return false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!::GetAce(dacl, i, &entry)) return false;
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        // An inherit-only entry is for what is created inside, which the folder's own list governs.
        if (header->AceFlags & INHERIT_ONLY_ACE) continue;
        switch (header->AceType) {
        case ACCESS_ALLOWED_ACE_TYPE:
        case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {
            const auto* ace = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header);
            const PSID sid = const_cast<DWORD*>(&ace->SidStart);
            // The owner's stand-ins mean the owner, who was checked above.
            const bool owners = ::IsWellKnownSid(sid, WinCreatorOwnerSid) || ::IsWellKnownSid(sid, WinCreatorOwnerRightsSid);
            if ((ace->Mask & rights) != 0 && !owners && !IsTrustedOrUser(sid, user)) return false;
            break;
        }
        // In an object entry optional GUIDs can precede the SID, so it cannot be read through
        // SidStart. The mask alone decides, whoever the entry names.
        case ACCESS_ALLOWED_COMPOUND_ACE_TYPE:
        case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
        case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE:
            if ((reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header)->Mask & rights) != 0) return false;
            break;
        default:
            break;
        }
    }
    return true;
}
