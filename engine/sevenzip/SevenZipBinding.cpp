#include "ArchiveBackend.h"

C7zBinding::~C7zBinding() { Unbind(); }

EngineResult C7zBinding::Bind(const wchar_t* path) {
  Unbind();
  m_module = LoadLibraryW(path);
  if (!m_module) {
    DWORD error = GetLastError();
    return error ? error : ERROR_MOD_NOT_FOUND;
  }
  m_createObject = reinterpret_cast<Func7zCreateObject>(GetProcAddress(m_module, "CreateObject"));
  m_getNumberOfFormats = reinterpret_cast<Func7zGetNumberOfFormats>(GetProcAddress(m_module, "GetNumberOfFormats"));
  m_getHandlerProperty2 = reinterpret_cast<Func7zGetHandlerProperty2>(GetProcAddress(m_module, "GetHandlerProperty2"));
  m_getMethodProperty = reinterpret_cast<Func7zGetMethodProperty>(GetProcAddress(m_module, "GetMethodProperty"));
  m_getNumberOfMethods = reinterpret_cast<Func7zGetNumberOfMethods>(GetProcAddress(m_module, "GetNumberOfMethods"));
  return 0;
}

void C7zBinding::Unbind() {
  m_createObject = nullptr;
  m_getNumberOfFormats = nullptr;
  m_getHandlerProperty2 = nullptr;
  m_getMethodProperty = nullptr;
  m_getNumberOfMethods = nullptr;
  if (m_module) FreeLibrary(m_module);
  m_module = nullptr;
}

HRESULT C7zBinding::CreateObject(const GUID* classId, const GUID* iid, void** object) const {
  if (!classId || !iid || !object) return E_INVALIDARG;
  if (!m_createObject) return E_FAIL;
  return m_createObject(classId, iid, object);
}

HRESULT C7zBinding::GetHandlerProperty2(UINT32 formatIndex, PROPID propId, PROPVARIANT* value) const {
  if (!value) return E_INVALIDARG;
  if (!m_getHandlerProperty2) return E_FAIL;
  return m_getHandlerProperty2(formatIndex, propId, value);
}

HRESULT C7zBinding::GetNumberOfFormats(UINT32* count) const {
  if (!count) return E_INVALIDARG;
  if (!m_getNumberOfFormats) return E_FAIL;
  return m_getNumberOfFormats(count);
}
