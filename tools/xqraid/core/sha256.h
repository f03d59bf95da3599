// SHA-256 of a byte array, as hexadecimal text: what the person compares with the digest published for
// a firmware image before it is written, since the image's header carries no checksum of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace xqraid {

// The 64 lower-case hexadecimal digits of the SHA-256 digest of size bytes at data.
std::string Sha256Hex(const uint8_t *data, size_t size);

}  // namespace xqraid
