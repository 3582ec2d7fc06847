/*
 * Forwards OpenStandardDescriptors to standard_descriptors::OpenNullOnClosed and returns its
 * result unchanged.
 */
#include "winplat/descriptors.h"

#include "StandardDescriptors.h"

namespace winplat {

bool OpenStandardDescriptors() { return standard_descriptors::OpenNullOnClosed(); }

}  // namespace winplat
