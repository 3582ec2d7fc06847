// What a zip's local headers say of an entry's name against its central directory. The
// libraries behind both back ends list the directory's word alone; unzip warns where the two
// disagree, and so do we.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// Reads length bytes at offset into buffer; false unless every one of them was there.
using CZipReadAt = std::function<bool(uint64_t offset, void* buffer, size_t length)>;

// The name the local header at offset gives; false when no local header stands there.
bool ReadZipLocalName(const CZipReadAt& read, uint64_t offset, std::string* name);

// Whether a local header's name differs from the one listed ('/'-separated). Names of plain
// ASCII alone are compared: each back end decodes other names by rules of its own.
bool ZipLocalNameDiffers(std::string local, std::wstring listed);
