#pragma once
// Security for what only administrators may change: the product key file and the download
// folder. The program runs elevated, so anything a user can write there is a way into it.
#include <windows.h>

#include "platform/Holders.h"

enum class AdminOnlyFor { File, Folder, RegistryKey, KernelObject };

// A security descriptor with a protected DACL: full control for SYSTEM and Administrators and
// nothing for anyone else, nothing inherited from the parent. A folder's entries are inherited by
// what is created inside it, and Administrators own it.
[[nodiscard]] bool BuildAdminOnlyDescriptor(AdminOnlyFor what, UniqueLocal& descriptor) noexcept;

// Whether nobody but SYSTEM and Administrators can change the object or what is created inside
// it: the owner is one of them (an owner can always rewrite the DACL), the DACL is there and not
// null, and no entry, inheritable ones included, grants anyone else a right to write, append,
// delete, or change attributes, permissions or owner.
[[nodiscard]] bool IsAdminOnlyDescriptor(PSECURITY_DESCRIPTOR descriptor) noexcept;
// Whether nobody but SYSTEM, Administrators, TrustedInstaller and `user` (may be null) holds any
// of `rights` on the object, and its owner is one of them (an owner can always rewrite the list).
// For what the program runs and reads from its own folder: there the user who runs it is trusted
// too (their own Downloads folder stays usable), anyone else is not.
[[nodiscard]] bool OnlyTrustedCanChange(PSECURITY_DESCRIPTOR descriptor, PSID user, ACCESS_MASK rights) noexcept;

// The same for a registry key, whose rights to change are its own (set a value, make a subkey or
// a link, delete, permissions, owner).
[[nodiscard]] bool IsAdminOnlyKeyDescriptor(PSECURITY_DESCRIPTOR descriptor) noexcept;
