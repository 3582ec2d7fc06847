// Shell-extension interfaces as the shell extension and its host (the file manager's
// extension) share them: class factory, data object with a dropped-file list, item lists that
// carry a path, and the context-menu, drop, persist and site interfaces. Both sides are ours,
// so only what they call is declared; vtables hold exactly the declared methods, in order.
#pragma once

#include <string>
#include <vector>

#include "winplat/com.h"
#include "winplat/menu.h"
#include "winplat/registry.h"

#ifndef E_ACCESSDENIED
#define E_ACCESSDENIED ((HRESULT)0x80070005L)
#endif
#ifndef CLASS_E_NOAGGREGATION
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110L)
#endif
#ifndef DV_E_FORMATETC
#define DV_E_FORMATETC ((HRESULT)0x80040064L)
#endif
#define MAKE_HRESULT(severity, facility, code) \
  ((HRESULT)(((uint32_t)(severity) << 31) | ((uint32_t)(facility) << 16) | ((uint32_t)(code))))
#define SEVERITY_SUCCESS 0


DEFINE_GUID(IID_IClassFactory, 0x00000001, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
DEFINE_GUID(IID_IDataObject, 0x0000010E, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
DEFINE_GUID(IID_IPersistFile, 0x0000010B, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
DEFINE_GUID(IID_IDropTarget, 0x00000122, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
DEFINE_GUID(IID_IShellExtInit, 0x000214E8, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
DEFINE_GUID(IID_IContextMenu, 0x000214E4, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
DEFINE_GUID(IID_IContextMenu2, 0x000214F4, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
DEFINE_GUID(IID_IContextMenu3, 0xBCFCE0A0, 0xEC17, 0x11D0, 0x8D, 0x10, 0x00, 0xA0, 0xC9, 0x0F, 0x27, 0x19);
DEFINE_GUID(IID_IObjectWithSite, 0xFC4801A3, 0x2BA9, 0x11CF, 0xA2, 0x29, 0x00, 0xAA, 0x00, 0x3D, 0x73, 0x52);
DEFINE_GUID(IID_IServiceProvider, 0x6D5140C1, 0x7436, 0x11CE, 0x80, 0x34, 0x00, 0xAA, 0x00, 0x60, 0x09, 0xFA);
DEFINE_GUID(IID_IShellBrowser, 0x000214E2, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
DEFINE_GUID(IID_IShellView2, 0x88E39E80, 0x3578, 0x11CF, 0xAE, 0x69, 0x08, 0x00, 0x2B, 0x2E, 0x12, 0x62);
DEFINE_GUID(SID_STopLevelBrowser, 0x4C96BE40, 0x915C, 0x11CF, 0x99, 0xD3, 0x00, 0xAA, 0x00, 0x4A, 0xE8, 0x37);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hex.
std::wstring GuidToString(REFGUID guid);

struct IClassFactory : IUnknown {
  STDMETHOD(CreateInstance)(IUnknown* outer, REFIID iid, void** object) = 0;
  STDMETHOD(LockServer)(BOOL lock) = 0;
};

// Clipboard formats and data transfer: only the dropped-file list travels here.
typedef WORD CLIPFORMAT;
inline constexpr CLIPFORMAT CF_HDROP = 15;
inline constexpr DWORD DV_CONTENT_VIEW = 1;
inline constexpr DWORD TYMED_HGLOBAL = 1;

typedef void* HGLOBAL;
typedef HGLOBAL HDROP;

struct FORMATETC {
  CLIPFORMAT cfFormat;
  void* ptd;
  DWORD dwView;
  LONG lindex;
  DWORD tymed;
};

struct STGMEDIUM {
  DWORD tymed;
  HGLOBAL hGlobal;
  IUnknown* pUnkForRelease;
};

struct IDataObject : IUnknown {
  STDMETHOD(GetData)(FORMATETC* format, STGMEDIUM* medium) = 0;
  STDMETHOD(QueryGetData)(FORMATETC* format) = 0;
};

// Global memory blocks: a size-prefixed malloc block, locked in place.
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
LPVOID GlobalLock(HGLOBAL block);
BOOL GlobalUnlock(HGLOBAL block);
SIZE_T GlobalSize(HGLOBAL block);
HGLOBAL GlobalFree(HGLOBAL block);
// Frees what the medium holds unless another object owns it.
void ReleaseStgMedium(STGMEDIUM* medium);

// The dropped-file list: a DROPFILES header, then NUL-ended wide paths and one more NUL.
struct DROPFILES {
  DWORD pFiles;  // offset of the first path from the start of the block
  LONG ptX;
  LONG ptY;
  BOOL fNC;
  BOOL fWide;
};
// A global block holding the given paths.
HDROP CreateDropFileList(const std::vector<std::wstring>& paths);
// index 0xFFFFFFFF: the number of paths. Else the characters of that path (without the NUL),
// copied into buffer when one is given; 0 for an index out of range or a damaged block.
UINT DragQueryFileW(HDROP drop, UINT index, LPWSTR buffer, UINT characters);

// Item lists: here an item list carries the path of the item it names.
struct ITEMIDLIST;
typedef ITEMIDLIST* LPITEMIDLIST;
typedef const ITEMIDLIST* PCIDLIST_ABSOLUTE;
LPITEMIDLIST ILCreateFromPathW(LPCWSTR path);
void ILFree(LPITEMIDLIST list);
// The path into buffer (1024 characters); FALSE when it does not fit or there is no list.
BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE list, LPWSTR buffer);

struct IShellExtInit : IUnknown {
  STDMETHOD(Initialize)(PCIDLIST_ABSOLUTE folder, IDataObject* data, HKEY key) = 0;
};

inline constexpr UINT CMF_NORMAL = 0x0;
inline constexpr UINT CMF_VERBSONLY = 0x2;
// The upper 16 bits belong to the shell; our host sets this one for a folder view's background.
inline constexpr UINT CMF_VIEW_BACKGROUND = 0x10000;

struct CMINVOKECOMMANDINFO {
  DWORD cbSize;
  DWORD fMask;
  HWND hwnd;
  LPCSTR lpVerb;  // an offset when its upper 16 bits are zero, else a verb text
  LPCSTR lpParameters;
  LPCSTR lpDirectory;
  int nShow;
  DWORD dwHotKey;
  HANDLE hIcon;
};
inline LPCSTR MakeVerbOffset(UINT offset) { return reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(offset)); }

struct IContextMenu : IUnknown {
  STDMETHOD(QueryContextMenu)(HMENU menu, UINT position, UINT firstId, UINT lastId, UINT flags) = 0;
  STDMETHOD(InvokeCommand)(CMINVOKECOMMANDINFO* info) = 0;
  STDMETHOD(GetCommandString)(UINT_PTR command, UINT type, UINT* reserved, LPSTR name, UINT characters) = 0;
};
struct IContextMenu2 : IContextMenu {
  STDMETHOD(HandleMenuMsg)(UINT message, WPARAM wParam, LPARAM lParam) = 0;
};
struct IContextMenu3 : IContextMenu2 {
  STDMETHOD(HandleMenuMsg2)(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) = 0;
};

inline constexpr DWORD DROPEFFECT_COPY = 1;
struct POINTL {
  LONG x;
  LONG y;
};
struct IDropTarget : IUnknown {
  STDMETHOD(DragEnter)(IDataObject* data, DWORD keys, POINTL point, DWORD* effect) = 0;
  STDMETHOD(DragOver)(DWORD keys, POINTL point, DWORD* effect) = 0;
  STDMETHOD(DragLeave)() = 0;
  STDMETHOD(Drop)(IDataObject* data, DWORD keys, POINTL point, DWORD* effect) = 0;
};

struct IPersistFile : IUnknown {
  STDMETHOD(GetClassID)(CLSID* clsid) = 0;
  STDMETHOD(IsDirty)() = 0;
  STDMETHOD(Load)(LPCOLESTR name, DWORD mode) = 0;
  STDMETHOD(Save)(LPCOLESTR name, BOOL remember) = 0;
  STDMETHOD(SaveCompleted)(LPCOLESTR name) = 0;
  STDMETHOD(GetCurFile)(LPOLESTR* name) = 0;
};

struct IServiceProvider : IUnknown {
  STDMETHOD(QueryService)(REFGUID service, REFIID iid, void** object) = 0;
};
struct IShellView : IUnknown {};
struct IShellView2 : IShellView {};
struct IShellBrowser : IUnknown {
  STDMETHOD(QueryActiveShellView)(IShellView** view) = 0;
};
struct IObjectWithSite : IUnknown {
  STDMETHOD(SetSite)(IUnknown* site) = 0;
  STDMETHOD(GetSite)(REFIID iid, void** site) = 0;
};

// The entry points of an in-process server.
typedef HRESULT (*PFN_DllGetClassObject)(REFCLSID clsid, REFIID iid, void** object);
typedef HRESULT (*PFN_DllCanUnloadNow)();
typedef HRESULT (*PFN_DllRegisterServer)();
typedef HRESULT (*PFN_DllUnregisterServer)();
