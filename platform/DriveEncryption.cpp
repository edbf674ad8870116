#include "platform/DriveEncryption.h"

#include <windows.h>
#include <objbase.h>
#include <wbemidl.h>

#include <mutex>
#include <string>
#include <utility>

#include "platform/Bstr.h"
#include "platform/Holders.h"

namespace {
// Every answer asked of WMI is waited for this long at most: a stuck WMI service must not hold a
// wizard that cannot be closed. An answer that did not come in time is no answer, never "not
// protected". (The connection has its own bound of two minutes, WBEM_FLAG_CONNECT_USE_MAX_WAIT.)
constexpr long kWmiAnswerMs = 60000;
// Spelled out here: the GUID library of the toolchain is no system library.
constexpr CLSID kWbemLocator = {0x4590f811, 0x1d3a, 0x11d0, {0x89, 0x1f, 0x00, 0xaa, 0x00, 0x4b, 0x2e, 0x24}};
constexpr IID kIWbemLocator = {0xdc12a687, 0x737f, 0x11cf, {0x88, 0x4d, 0x00, 0xaa, 0x00, 0x4b, 0x2e, 0x24}};
constexpr wchar_t kNamespace[] = L"ROOT\\CIMV2\\Security\\MicrosoftVolumeEncryption";
constexpr long kProtectionOff = 0;

std::mutex g_answerLock;
std::function<DriveProtection()> g_answer;
std::function<bool()> g_resume;

class Variant {
public:
    Variant() noexcept { ::VariantInit(&m_value); }
    ~Variant() { ::VariantClear(&m_value); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    VARIANT* Put() noexcept {
        ::VariantClear(&m_value);
        return &m_value;
    }
    const VARIANT& Get() const noexcept { return m_value; }
    // An integer property as WMI hands it (uint32 arrives as VT_I4).
    bool Integer(long& value) const noexcept {
        if (m_value.vt == VT_I4 || m_value.vt == VT_UI4) value = m_value.lVal;
        else if (m_value.vt == VT_I2 || m_value.vt == VT_UI2) value = m_value.iVal;
        else return false;
        return true;
    }

private:
    VARIANT m_value;
};

// The drive Windows runs from, as WMI names it ("C:").
std::wstring SystemDrive() {
    wchar_t path[MAX_PATH] = {};
    const UINT length = ::GetWindowsDirectoryW(path, MAX_PATH);
    if (length < 2 || length >= MAX_PATH || path[1] != L':') return {};
    return std::wstring(path, 2);
}

// Local calls to this namespace must be encrypted and impersonate the caller.
void SetSecurity(IUnknown* proxy) {
    ::CoSetProxyBlanket(proxy, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_PKT_PRIVACY,
                        RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
}

// The object at `path` (a class's name or an instance's path). Asked semisynchronously: a plain
// GetObject has no bound.
bool GetObjectWithin(IWbemServices* services, BSTR path, ComPtr<IWbemClassObject>& object) {
    ComPtr<IWbemCallResult> call;
    if (FAILED(services->GetObject(path, WBEM_FLAG_RETURN_IMMEDIATELY, nullptr, nullptr, call.Put())) || !call)
        return false;
    SetSecurity(call.Get());
    // A time-out is a success code, WBEM_S_TIMEDOUT.
    return call->GetResultObject(kWmiAnswerMs, object.Put()) == WBEM_S_NO_ERROR && object;
}

bool ReadProtectionStatus(IWbemClassObject* volume, long& status) {
    Variant value;
    return SUCCEEDED(volume->Get(L"ProtectionStatus", 0, value.Put(), nullptr, nullptr)) && value.Integer(status);
}

// Runs a method of the volume without waiting longer than the bound; true when it returned 0.
bool CallVolumeMethod(IWbemServices* services, BSTR volumePath, const wchar_t* name, IWbemClassObject* input) {
    Bstr method(name);
    // Semisynchronous for its bound; the output parameters then come as the call's result object.
    ComPtr<IWbemCallResult> call;
    if (FAILED(services->ExecMethod(volumePath, method.Get(), WBEM_FLAG_RETURN_IMMEDIATELY, nullptr, input, nullptr,
                                    call.Put())) ||
        !call)
        return false;
    SetSecurity(call.Get());
    ComPtr<IWbemClassObject> output;
    if (call->GetResultObject(kWmiAnswerMs, output.Put()) != WBEM_S_NO_ERROR || !output) return false;
    Variant result;
    long code = -1;
    return SUCCEEDED(output->Get(L"ReturnValue", 0, result.Put(), nullptr, nullptr)) && result.Integer(code) &&
           code == 0;
}

// Calls DisableKeyProtectors on the volume; with DisableCount 1 where the method takes it, which
// `counted` tells.
bool DisableProtectors(IWbemServices* services, IWbemClassObject* volume, bool& counted) {
    counted = false;
    Variant path;
    if (FAILED(volume->Get(L"__PATH", 0, path.Put(), nullptr, nullptr)) || path.Get().vt != VT_BSTR) return false;
    ComPtr<IWbemClassObject> volumeClass;
    Bstr className(L"Win32_EncryptableVolume");
    if (!GetObjectWithin(services, className.Get(), volumeClass)) return false;
    ComPtr<IWbemClassObject> signature;
    ComPtr<IWbemClassObject> input;
    if (SUCCEEDED(volumeClass->GetMethod(L"DisableKeyProtectors", 0, signature.Put(), nullptr)) && signature) {
        Variant known;
        // Windows 7 has the method without the count: there the suspension lasts until resumed.
        if (SUCCEEDED(signature->Get(L"DisableCount", 0, known.Put(), nullptr, nullptr)) &&
            SUCCEEDED(signature->SpawnInstance(0, input.Put()))) {
            VARIANT count;
            ::VariantInit(&count);
            count.vt = VT_I4;
            count.lVal = 1;
            if (FAILED(input->Put(L"DisableCount", 0, &count, 0))) input.Reset();
            counted = static_cast<bool>(input);
        }
    }
    // A suspension that lands after we stopped waiting does no harm: it only lasts one restart (or
    // until resumed), and the flash does not happen.
    if (!CallVolumeMethod(services, path.Get().bstrVal, L"DisableKeyProtectors", input.Get())) return false;
    // Believed only when the volume now says so.
    ComPtr<IWbemClassObject> again;
    long status = -1;
    return GetObjectWithin(services, path.Get().bstrVal, again) && ReadProtectionStatus(again.Get(), status) &&
           status == kProtectionOff;
}

enum class VolumeLookup { kFound, kNoEncryption, kFailed };

// The system drive's encryptable volume, when there is one. COM must be initialised.
VolumeLookup FindSystemVolume(ComPtr<IWbemServices>& services, ComPtr<IWbemClassObject>& volume) {
    ComPtr<IWbemLocator> locator;
    if (FAILED(::CoCreateInstance(kWbemLocator, nullptr, CLSCTX_INPROC_SERVER, kIWbemLocator, locator.PutVoid())))
        return VolumeLookup::kFailed;
    Bstr name(kNamespace);
    // At most two minutes, by the flag, when the service does not answer.
    const HRESULT connected =
        locator->ConnectServer(name.Get(), nullptr, nullptr, nullptr, WBEM_FLAG_CONNECT_USE_MAX_WAIT, nullptr, nullptr,
                               services.Put());
    // Windows without BitLocker or device encryption has no such namespace.
    if (connected == static_cast<HRESULT>(WBEM_E_INVALID_NAMESPACE)) return VolumeLookup::kNoEncryption;
    if (FAILED(connected) || !services) return VolumeLookup::kFailed;
    SetSecurity(services.Get());

    const std::wstring drive = SystemDrive();
    if (drive.empty()) return VolumeLookup::kFailed;
    Bstr language(L"WQL");
    Bstr query((L"SELECT * FROM Win32_EncryptableVolume WHERE DriveLetter = '" + drive + L"'").c_str());
    ComPtr<IEnumWbemClassObject> volumes;
    // Returns at once; the answer is waited for, with its bound, in Next.
    const HRESULT asked = services->ExecQuery(language.Get(), query.Get(),
                                              WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr, volumes.Put());
    if (asked == static_cast<HRESULT>(WBEM_E_INVALID_CLASS)) return VolumeLookup::kNoEncryption;
    if (FAILED(asked) || !volumes) return VolumeLookup::kFailed;
    SetSecurity(volumes.Get());
    ULONG count = 0;
    const HRESULT next = volumes->Next(kWmiAnswerMs, 1, volume.Put(), &count);
    if (FAILED(next) || next == static_cast<HRESULT>(WBEM_S_TIMEDOUT)) return VolumeLookup::kFailed;
    // A drive the class does not list is no encryptable volume.
    if (count == 0 || !volume) return VolumeLookup::kNoEncryption;
    return VolumeLookup::kFound;
}

DriveProtection AskSystem() {
    ComApartment com;
    ComPtr<IWbemServices> services;
    ComPtr<IWbemClassObject> volume;
    const VolumeLookup found = FindSystemVolume(services, volume);
    if (found == VolumeLookup::kNoEncryption) return DriveProtection::kNone;
    if (found == VolumeLookup::kFailed) return DriveProtection::kNotSuspended;
    long status = -1;
    if (!ReadProtectionStatus(volume.Get(), status)) return DriveProtection::kNotSuspended;
    if (status == kProtectionOff) return DriveProtection::kNone;
    bool counted = false;
    if (!DisableProtectors(services.Get(), volume.Get(), counted)) return DriveProtection::kNotSuspended;
    return counted ? DriveProtection::kSuspended : DriveProtection::kSuspendedUntilResumed;
}

bool ResumeWithSystem() {
    ComApartment com;
    ComPtr<IWbemServices> services;
    ComPtr<IWbemClassObject> volume;
    const VolumeLookup found = FindSystemVolume(services, volume);
    if (found == VolumeLookup::kNoEncryption) return true;
    if (found == VolumeLookup::kFailed) return false;
    Variant path;
    return SUCCEEDED(volume->Get(L"__PATH", 0, path.Put(), nullptr, nullptr)) && path.Get().vt == VT_BSTR &&
           CallVolumeMethod(services.Get(), path.Get().bstrVal, L"EnableKeyProtectors", nullptr);
}
}  // namespace

DriveProtection SuspendSystemDriveProtection() {
    std::function<DriveProtection()> answer;
    {
        std::lock_guard<std::mutex> lock(g_answerLock);
        answer = g_answer;
    }
    return answer ? answer() : AskSystem();
}

bool ResumeSystemDriveProtection() {
    std::function<bool()> answer;
    {
        std::lock_guard<std::mutex> lock(g_answerLock);
        answer = g_resume;
    }
    return answer ? answer() : ResumeWithSystem();
}

void DriveEncryptionTesting::OnResume(std::function<bool()> answer) {
    std::lock_guard<std::mutex> lock(g_answerLock);
    g_resume = std::move(answer);
}

void DriveEncryptionTesting::OnSuspend(std::function<DriveProtection()> answer) {
    std::lock_guard<std::mutex> lock(g_answerLock);
    g_answer = std::move(answer);
}
