#pragma once
// Gives this test process private HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER roots inside the real
// registry, so tests can write board values, profiles and run-once entries without disturbing
// each other. Restored and deleted when it goes.
#include <windows.h>

#include <string>

class RegistrySandbox {
public:
    RegistrySandbox();
    ~RegistrySandbox();
    RegistrySandbox(const RegistrySandbox&) = delete;
    RegistrySandbox& operator=(const RegistrySandbox&) = delete;
};

// The key below the real HKEY_CURRENT_USER that stands for HKEY_LOCAL_MACHINE in the sandbox now
// in use, for a child process that must see the same machine.
std::wstring SandboxMachineKey();

// Writes or deletes values through the (possibly redirected) predefined roots.
void WriteRegString(HKEY root, const std::wstring& key, const std::wstring& name, const std::wstring& value);
void WriteRegDword(HKEY root, const std::wstring& key, const std::wstring& name, DWORD value);
void DeleteRegValue(HKEY root, const std::wstring& key, const std::wstring& name);
// The value as a string; `exists` says whether it is there at all.
std::wstring ReadRegString(HKEY root, const std::wstring& key, const std::wstring& name, bool* exists = nullptr);
bool ReadRegDword(HKEY root, const std::wstring& key, const std::wstring& name, DWORD& value);

// The profile section key of a program: Software\BiosUpgrade\<program>\<section>.
std::wstring ProfileKey(const std::wstring& program, const std::wstring& section);
// This test program's own name, as its profile key uses it.
std::wstring ThisProgramName();
