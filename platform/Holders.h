/*
 * Ties each resource to an object whose destructor frees it, so early returns need no cleanup.
 * UniqueResource holds one value and takes the empty value, the validity test and the closing call
 * from its Traits type. ComPtr shares its object by reference count instead, so it can be copied.
 * A ComApartment must be declared before the ComPtr objects that depend on it: locals go in
 * reverse order, and interfaces have to be released before COM is closed.
 */
#pragma once
// Small owners for Windows resources: every handle, key, GDI object and COM pointer has one.
#include <windows.h>
#include <unknwn.h>
#include <utility>

// Can be moved but not copied, since two owners of one value would close it twice.
template <class T, class Traits>
class UniqueResource {
public:
    UniqueResource() noexcept = default;
    explicit UniqueResource(T value) noexcept : m_value(value) {}
    ~UniqueResource() { Reset(); }
    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;
    UniqueResource(UniqueResource&& other) noexcept : m_value(other.Release()) {}
    UniqueResource& operator=(UniqueResource&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    [[nodiscard]] T Get() const noexcept { return m_value; }
    [[nodiscard]] bool IsValid() const noexcept { return Traits::IsValid(m_value); }
    explicit operator bool() const noexcept { return IsValid(); }
    // Hands the value to the caller, who must then close it.
    T Release() noexcept { return std::exchange(m_value, Traits::Invalid()); }
    // Must not be given the value already held, which would be closed and then stored.
    void Reset(T value = Traits::Invalid()) noexcept {
        if (Traits::IsValid(m_value)) Traits::Close(m_value);
        m_value = value;
    }
    // For out-parameters of creating calls; closes what was held before.
    T* Put() noexcept { Reset(); return &m_value; }

private:
    T m_value = Traits::Invalid();
};

struct HandleTraits {
    static HANDLE Invalid() noexcept { return nullptr; }
    // CreateFileW reports failure as INVALID_HANDLE_VALUE, other calls as null; both count as
    // empty here.
    static bool IsValid(HANDLE h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void Close(HANDLE h) noexcept { ::CloseHandle(h); }
};
struct KeyTraits {
    static HKEY Invalid() noexcept { return nullptr; }
    static bool IsValid(HKEY k) noexcept { return k != nullptr; }
    static void Close(HKEY k) noexcept { ::RegCloseKey(k); }
};
// DeleteObject fails on a pen, brush, font or bitmap still selected into a device context, so
// deselect it before its owner goes.
struct GdiObjectTraits {
    static HGDIOBJ Invalid() noexcept { return nullptr; }
    static bool IsValid(HGDIOBJ o) noexcept { return o != nullptr; }
    static void Close(HGDIOBJ o) noexcept { ::DeleteObject(o); }
};
// Search handles need FindClose; CloseHandle is not valid for them.
struct FindTraits {
    static HANDLE Invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static bool IsValid(HANDLE h) noexcept { return h != INVALID_HANDLE_VALUE && h != nullptr; }
    static void Close(HANDLE h) noexcept { ::FindClose(h); }
};
struct LocalMemTraits {
    static HLOCAL Invalid() noexcept { return nullptr; }
    static bool IsValid(HLOCAL p) noexcept { return p != nullptr; }
    static void Close(HLOCAL p) noexcept { ::LocalFree(p); }
};

struct IconTraits {
    static HICON Invalid() noexcept { return nullptr; }
    static bool IsValid(HICON i) noexcept { return i != nullptr; }
    static void Close(HICON i) noexcept { ::DestroyIcon(i); }
};

using UniqueHandle = UniqueResource<HANDLE, HandleTraits>;
using UniqueHKey = UniqueResource<HKEY, KeyTraits>;
using UniqueGdiObject = UniqueResource<HGDIOBJ, GdiObjectTraits>;
using UniqueFind = UniqueResource<HANDLE, FindTraits>;
using UniqueLocal = UniqueResource<HLOCAL, LocalMemTraits>;
using UniqueIcon = UniqueResource<HICON, IconTraits>;

// A COM interface pointer that releases what it holds.
template <class T>
class ComPtr {
public:
    ComPtr() noexcept = default;
    ~ComPtr() { Reset(); }
    ComPtr(const ComPtr& other) noexcept : m_ptr(other.m_ptr) { if (m_ptr) m_ptr->AddRef(); }
    ComPtr& operator=(const ComPtr& other) noexcept {
        // Adding the reference before Reset keeps the object alive when both sides hold the same
        // one: a count of 1 goes to 2 and back to 1, never to 0.
        if (other.m_ptr) other.m_ptr->AddRef();
        Reset();
        m_ptr = other.m_ptr;
        return *this;
    }
    ComPtr(ComPtr&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
    ComPtr& operator=(ComPtr&& other) noexcept {
        if (this != &other) { Reset(); m_ptr = std::exchange(other.m_ptr, nullptr); }
        return *this;
    }
    [[nodiscard]] T* Get() const noexcept { return m_ptr; }
    T* operator->() const noexcept { return m_ptr; }
    explicit operator bool() const noexcept { return m_ptr != nullptr; }
    // The member is cleared before Release, so code run by that call finds null here and cannot
    // release a second time.
    void Reset() noexcept { if (m_ptr) { T* p = m_ptr; m_ptr = nullptr; p->Release(); } }
    T** Put() noexcept { Reset(); return &m_ptr; }
    void** PutVoid() noexcept { return reinterpret_cast<void**>(Put()); }

private:
    T* m_ptr = nullptr;
};

// Balances a successful CoInitialize on this thread.
class ComApartment {
public:
    ComApartment() noexcept : m_result(::CoInitialize(nullptr)) {}
    // S_FALSE, for a thread already initialised, is a success and needs its CoUninitialize too;
    // RPC_E_CHANGED_MODE is a failure and must not be balanced.
    ~ComApartment() { if (SUCCEEDED(m_result)) ::CoUninitialize(); }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    [[nodiscard]] HRESULT Result() const noexcept { return m_result; }

private:
    HRESULT m_result;
};
