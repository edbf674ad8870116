/*
 * Owns one BSTR, made from text or received through Put; Text copies it by its stored length, so
 * embedded nulls survive.
 */
#pragma once
// A BSTR that frees itself.
#include <windows.h>
#include <oleauto.h>

#include <string>

class Bstr {
public:
    Bstr() noexcept = default;
    explicit Bstr(const wchar_t* text) noexcept : m_value(::SysAllocString(text)) {}
    ~Bstr() { ::SysFreeString(m_value); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    [[nodiscard]] BSTR Get() const noexcept { return m_value; }
    explicit operator bool() const noexcept { return m_value != nullptr; }
    // Frees the held string first, because the callee overwrites the pointer without freeing it.
    BSTR* Put() noexcept {
        ::SysFreeString(m_value);
        m_value = nullptr;
        return &m_value;
    }
    std::wstring Text() const { return m_value ? std::wstring(m_value, ::SysStringLen(m_value)) : std::wstring(); }

private:
    BSTR m_value = nullptr;
};
