/*
 * Compresses a whole buffer into one gzip member in one pass, handing zlib all the input at once
 * and draining its output through a 64 KiB stack chunk.
 */
#include "tests/support/gzip.h"

#include <zlib.h>

#include <stdexcept>

namespace kmcp::testing {

std::string Gzip(std::string_view data) {
  z_stream stream{};
  // 15 window bits plus 16: a gzip header and trailer instead of zlib's.
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("gzip: deflateInit2 failed");
  }
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  std::string out;
  int rc = Z_OK;
  // Z_OK means zlib filled the chunk and has more to write; Z_STREAM_END ends the loop, and any
  // other code falls through to the throw below.
  while (rc == Z_OK) {
    char chunk[1 << 16];
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    rc = deflate(&stream, Z_FINISH);
    out.append(chunk, sizeof chunk - stream.avail_out);
  }
  deflateEnd(&stream);
  if (rc != Z_STREAM_END) throw std::runtime_error("gzip: deflate failed");
  return out;
}

}  // namespace kmcp::testing
