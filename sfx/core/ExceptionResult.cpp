/*
 * Turns the exception being handled into an HRESULT by rethrowing it and catching it by type.
 */
#include "ExceptionResult.h"

#include <cstring>
#include <new>

#include "Containers.h"
#include "InBuffer.h"
#include "OutBuffer.h"
#include "PropValue.h"

HRESULT SfxResultOfException(HRESULT otherResult) {
  try {
    // A bare throw rethrows the current exception, so this must run inside a catch block; anywhere
    // else the program terminates.
    throw;
  } catch (const CInBufferException &e) {
    return e.ErrorCode;
  } catch (const COutBufferException &e) {
    return e.ErrorCode;
  } catch (const std::bad_alloc &) {
    return E_OUTOFMEMORY;
  } catch (int code) {
    return code == kVectorErrorMemory ? E_OUTOFMEMORY : otherResult;
  } catch (const char *text) {
    return (text != nullptr && strcmp(text, kPropValueOutOfMemory) == 0) ? E_OUTOFMEMORY : otherResult;
  } catch (...) {
    return otherResult;
  }
}
