/*
 * A COM data object that owns a copy of a list of paths and hands them out as a dropped-file list
 * in global memory. QueryGetData accepts only the CF_HDROP format in content view over HGLOBAL,
 * and GetData checks a request the same way before calling CreateDropFileList on the stored paths
 * at every request. The object starts with one reference held by its creator and deletes itself
 * when Release brings the count to zero.
 */
#include "FileDataObject.h"

#include <atomic>
#include <new>

namespace {

class CFileDataObject final : public IDataObject {
 public:
  explicit CFileDataObject(std::vector<std::wstring> paths) : paths_(std::move(paths)) {}

  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_IDataObject) return E_NOINTERFACE;
    *object = static_cast<IDataObject*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++references_); }
  STDMETHODIMP_(ULONG) Release() override {
    // The value returned is the count left after this release, so zero means the object is already
    // gone.
    const long left = --references_;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  STDMETHODIMP GetData(FORMATETC* format, STGMEDIUM* medium) override {
    if (!format || !medium) return E_INVALIDARG;
    const HRESULT usable = QueryGetData(format);
    if (FAILED(usable)) return usable;
    // The receiver owns and frees the block.
    HDROP drop = CreateDropFileList(paths_);
    if (!drop) return E_OUTOFMEMORY;
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = drop;
    medium->pUnkForRelease = nullptr;
    return S_OK;
  }
  STDMETHODIMP QueryGetData(FORMATETC* format) override {
    if (!format) return E_INVALIDARG;
    if (format->cfFormat != CF_HDROP || format->dwView != DV_CONTENT_VIEW || !(format->tymed & TYMED_HGLOBAL))
      return DV_E_FORMATETC;
    return S_OK;
  }

 private:
  // Starts at one so the pointer from NewFileDataObject already owns a reference.
  std::atomic<long> references_{1};
  std::vector<std::wstring> paths_;
};

}  // namespace

IDataObject* NewFileDataObject(const std::vector<std::wstring>& paths) {
  // Null when the object cannot be allocated.
  return new (std::nothrow) CFileDataObject(paths);
}
