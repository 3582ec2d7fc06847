/*
 * Implements the Win32 last-error slot, the translation from errno, and a system-only
 * FormatMessageW with its LocalAlloc/LocalFree pair. GetLastError and SetLastError both reach the
 * slot through Slot(), which resolves the shared getter once. Win32FromErrno maps POSIX errors to
 * the nearest Win32 codes, and SetLastErrorFromErrno stores the result. FormatMessageW looks codes
 * up in kMessages, unwrapping Win32 HRESULTs, and copies the text into the caller's buffer or into
 * a LocalAlloc block that the caller frees with LocalFree.
 */
#include "winplat/error.h"

#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cwchar>

// Every program and library carries its own copy of this layer, yet the last error is one per
// thread for the whole process: what a library's export sets, its caller reads. Each program
// exports the slot getter by name (program/last_error.cpp); the layer looks it up in the
// global scope. A library in a host that exports none keeps a slot of its own. The name is
// ours alone, so nothing of ours takes the place of another library's GetLastError.
namespace {

using SlotGetter = DWORD* (*)();

DWORD* OwnSlot() {
  // The slot is thread-local, so each thread starts at ERROR_SUCCESS and never sees another
  // thread's error.
  static thread_local DWORD slot = ERROR_SUCCESS;
  return &slot;
}

DWORD* Slot() {
  // The lookup runs once, on the first call, and its result then serves every thread; C++ makes
  // this static initialisation thread-safe.
  static const SlotGetter getter = [] {
    // RTLD_DEFAULT searches the global scope, so any library loaded into the program finds the
    // program's exported getter.
    void* shared = dlsym(RTLD_DEFAULT, "tazlo_last_error_slot");
    return shared ? reinterpret_cast<SlotGetter>(shared) : &OwnSlot;
  }();
  return getter();
}

}  // namespace

DWORD GetLastError() { return *Slot(); }

void SetLastError(DWORD code) { *Slot() = code; }

namespace winplat {

DWORD Win32FromErrno(int err) {
  // Several errno values fold into one code; for example, EACCES, EPERM, EROFS and ETXTBSY all
  // give ERROR_ACCESS_DENIED. Any value not listed becomes ERROR_GEN_FAILURE.
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case EFBIG: return ERROR_HANDLE_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EISDIR: return ERROR_DIRECTORY;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EBUSY: return ERROR_BUSY;
    case EAGAIN: return ERROR_LOCK_VIOLATION;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case EIO: return ERROR_IO_DEVICE;
    case ENOSYS:
    case ENOTSUP: return ERROR_NOT_SUPPORTED;
    case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
    case EILSEQ: return ERROR_NO_UNICODE_TRANSLATION;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    case ECANCELED: return ERROR_OPERATION_ABORTED;
    case ESPIPE: return ERROR_NEGATIVE_SEEK;
    case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
    case E2BIG: return ERROR_BAD_ARGUMENTS;
    case ERANGE: return ERROR_INSUFFICIENT_BUFFER;
    default: return ERROR_GEN_FAILURE;
  }
}

// Reads errno at the moment of the call, so it must come straight after the failing call, before
// anything else can change errno.
DWORD SetLastErrorFromErrno() { return SetLastErrorFromErrno(errno); }

// Returns the stored code, so a caller can set the error and return it in one step.
DWORD SetLastErrorFromErrno(int err) {
  DWORD code = Win32FromErrno(err);
  SetLastError(code);
  return code;
}

}  // namespace winplat

namespace {

struct MessageText {
  DWORD code;
  const wchar_t* text;
};

// The system's texts for the codes this system meets.
const MessageText kMessages[] = {
    {ERROR_SUCCESS, L"The operation completed successfully."},
    {ERROR_INVALID_FUNCTION, L"Incorrect function."},
    {ERROR_FILE_NOT_FOUND, L"The file cannot be found."},
    {ERROR_PATH_NOT_FOUND, L"The path cannot be found."},
    {ERROR_TOO_MANY_OPEN_FILES, L"Too many files are open."},
    {ERROR_ACCESS_DENIED, L"Access is denied."},
    {ERROR_INVALID_HANDLE, L"The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, L"Not enough memory is available for this operation."},
    {ERROR_INVALID_DATA, L"The data is invalid."},
    {ERROR_OUTOFMEMORY, L"Not enough memory is available to complete this operation."},
    {ERROR_NOT_SAME_DEVICE, L"The file cannot be moved to a different disk drive."},
    {ERROR_NO_MORE_FILES, L"There are no more files."},
    {ERROR_WRITE_FAULT, L"The device cannot be written to."},
    {ERROR_READ_FAULT, L"The device cannot be read from."},
    {ERROR_GEN_FAILURE, L"A device attached to the system is not working."},
    {ERROR_SHARING_VIOLATION, L"The file is in use: it is being read or written, and cannot be written over now."},
    {ERROR_LOCK_VIOLATION, L"A part of the file is locked by another process."},
    {ERROR_HANDLE_EOF, L"The end of the file has been reached."},
    {ERROR_HANDLE_DISK_FULL, L"The disk is full."},
    {ERROR_NOT_SUPPORTED, L"The request is not supported."},
    {ERROR_FILE_EXISTS, L"The file exists."},
    {ERROR_CANNOT_MAKE, L"The directory or file cannot be created."},
    {ERROR_INVALID_PARAMETER, L"The parameter is incorrect."},
    {ERROR_BUFFER_OVERFLOW, L"The file name is too long."},
    {ERROR_BROKEN_PIPE, L"The pipe has been ended."},
    {ERROR_DISK_FULL, L"There is not enough space on the disk."},
    {ERROR_CALL_NOT_IMPLEMENTED, L"This function is not supported on this system."},
    {ERROR_INSUFFICIENT_BUFFER, L"The data area passed to a system call is too small."},
    {ERROR_INVALID_NAME, L"The file name, folder name or volume label syntax is incorrect."},
    {ERROR_MOD_NOT_FOUND, L"The specified module cannot be found."},
    {ERROR_PROC_NOT_FOUND, L"The specified procedure cannot be found."},
    {ERROR_NEGATIVE_SEEK, L"An attempt was made to move the file pointer before the beginning of the file."},
    {ERROR_DIR_NOT_EMPTY, L"The directory is not empty."},
    {ERROR_BAD_ARGUMENTS, L"One or more arguments are not correct."},
    {ERROR_BAD_PATHNAME, L"The specified path is invalid."},
    {ERROR_BUSY, L"The requested resource is in use."},
    {ERROR_ALREADY_EXISTS, L"A file cannot be created when that file already exists."},
    {ERROR_BAD_EXE_FORMAT, L"The program is not a valid application."},
    // Our own text: what a regular-only open refuses (a pipe, socket or device) is never read.
    {ERROR_BAD_FILE_TYPE, L"This is not a regular file (it is a pipe, socket or device): it is not read or opened as one."},
    {ERROR_ENVVAR_NOT_FOUND, L"The environment option entered cannot be found."},
    {ERROR_FILENAME_EXCED_RANGE, L"The file name or extension is too long."},
    {ERROR_MORE_DATA, L"More data is available."},
    {ERROR_WAIT_TIMEOUT, L"The wait operation timed out."},
    {ERROR_NO_MORE_ITEMS, L"No more data is available."},
    {ERROR_DIRECTORY, L"The directory name is invalid."},
    {ERROR_NOT_OWNER, L"An attempt was made to release a mutex not owned by the caller."},
    {ERROR_TOO_MANY_POSTS, L"Too many posts were made to a semaphore."},
    {ERROR_MR_MID_NOT_FOUND, L"No text exists for the message number."},
    {ERROR_DIRECTORY_NOT_SUPPORTED, L"An operation is not supported on a directory."},
    {ERROR_OPERATION_ABORTED, L"The I/O operation has been aborted."},
    {ERROR_INVALID_FLAGS, L"Invalid flags."},
    {ERROR_BADKEY, L"The configuration registry key is invalid."},
    {ERROR_CANTOPEN, L"The configuration registry key cannot be opened."},
    {ERROR_CANTREAD, L"The configuration registry key cannot be read."},
    {ERROR_CANTWRITE, L"The configuration registry key cannot be written."},
    {ERROR_REGISTRY_CORRUPT, L"The registry is damaged."},
    {ERROR_KEY_DELETED, L"The registry key has been marked for deletion."},
    {ERROR_NO_UNICODE_TRANSLATION, L"No mapping for the Unicode character exists in the target code page."},
    {ERROR_IO_DEVICE, L"The request could not be performed because of an I/O device error."},
    {ERROR_NOT_FOUND, L"Element not found."},
    {ERROR_UNABLE_TO_REMOVE_REPLACED, L"Unable to remove the file to be replaced."},
    {ERROR_UNABLE_TO_MOVE_REPLACEMENT,
     L"Unable to move the replacement file to the file to be replaced. The file to be replaced has retained its original name."},
    {ERROR_UNABLE_TO_MOVE_REPLACEMENT_2,
     L"Unable to move the replacement file to the file to be replaced. The file to be replaced has been renamed using the backup name."},
    {ERROR_CANCELLED, L"The operation was cancelled by the user."},
    {ERROR_PRIVILEGE_NOT_HELD, L"A required privilege is not held by the client."},
    {ERROR_TIMEOUT, L"This operation returned because the time-out period expired."},
    {ERROR_CANT_RESOLVE_FILENAME, L"The name of the file cannot be resolved by the system."},
    {static_cast<DWORD>(E_NOTIMPL), L"Not implemented."},
    {static_cast<DWORD>(E_NOINTERFACE), L"No such interface is supported."},
    {static_cast<DWORD>(E_POINTER), L"Invalid pointer."},
    {static_cast<DWORD>(E_ABORT), L"Operation aborted."},
    {static_cast<DWORD>(E_FAIL), L"Unspecified error."},
    {static_cast<DWORD>(E_UNEXPECTED), L"Catastrophic failure."},
};

const wchar_t* SystemText(DWORD code) {
  // An HRESULT of the Win32 facility carries the Win32 code in its low word.
  if ((code & 0xFFFF0000u) == 0x80070000u) code &= 0xFFFFu;
  for (const MessageText& m : kMessages)
    if (m.code == code) return m.text;
  // Null means the code has no text; FormatMessageW reports that as ERROR_MR_MID_NOT_FOUND.
  return nullptr;
}

}  // namespace

// Serves only FORMAT_MESSAGE_FROM_SYSTEM. The source, languageId and arguments parameters are not
// read, and no inserts are expanded.
DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId,
                     LPWSTR buffer, DWORD size, va_list* arguments) {
  // buffer must be non-null in both modes; with ALLOCATE_BUFFER it is where the new block's
  // address is stored.
  if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || (flags & FORMAT_MESSAGE_FROM_STRING) || !buffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const wchar_t* text = SystemText(messageId);
  if (!text) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  std::wstring message = text;
  // Any max-width bits suppress the trailing CR LF; otherwise the text ends with "\r\n".
  if (!(flags & FORMAT_MESSAGE_MAX_WIDTH_MASK)) message += L"\r\n";
  // length leaves out the terminating null, and so does the returned count.
  const DWORD length = static_cast<DWORD>(message.size());
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    // With ALLOCATE_BUFFER, size is the least number of characters to allocate, so the block
    // always holds at least the message and its null.
    const size_t chars = std::max<size_t>(length + 1, size);
    auto* block = static_cast<wchar_t*>(LocalAlloc(LPTR, chars * sizeof(wchar_t)));
    if (!block) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    // The block's address is stored through buffer, read as an LPWSTR*. The caller owns the block
    // and frees it with LocalFree.
    std::wmemcpy(block, message.c_str(), length + 1);
    *reinterpret_cast<LPWSTR*>(buffer) = block;
    return length;
  }
  // size counts characters and must leave room for the null; for example, a 30-character text plus
  // CR LF needs a size of at least 33.
  if (size < length + 1) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::wmemcpy(buffer, message.c_str(), length + 1);
  return length;
}

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
  // A zero-byte request still gets a one-byte block, so a success never returns null.
  // LMEM_ZEROINIT, which LPTR includes, selects calloc; no other flag is read.
  void* block = (flags & LMEM_ZEROINIT) ? std::calloc(bytes ? bytes : 1, 1)
                                        : std::malloc(bytes ? bytes : 1);
  if (!block) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return block;
}

HLOCAL LocalFree(HLOCAL block) {
  // Freeing null does nothing, and the null result is the Win32 success value.
  std::free(block);
  return nullptr;
}
