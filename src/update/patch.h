// Applies BSDIFF40 binary patches.
//
// Layout: "BSDIFF40", then three sign-magnitude 64-bit integers (control
// block length, diff block length, new size), the bzip2-compressed control
// block, the bzip2-compressed diff block, and the bzip2-compressed extra block
// up to the end of the patch. The control block is a list of triples (add
// length, copy length, seek offset).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "update/patch_source.h"

namespace update {

// Upper bound of a new size and of each compressed block length.
inline constexpr uint64_t kMaxPatchSize = uint64_t{1} << 30;

// Reads a sign-magnitude integer: bytes 0..6 and the low seven bits of byte 7
// are the magnitude (byte 0 least significant), the top bit of byte 7 the
// sign. A negative zero reads as 0.
int64_t readSignMagnitude(const unsigned char* bytes);

// Builds `old` into the new file described by `patch` and hands it to `out`.
// Errors:
//   "EOF" / "unexpected EOF" (kind kEof) when the patch ends inside its header
//   or before its control and diff blocks are complete, or when the control
//   stream ends before the new size is reached;
//   "corrupt patch" for another magic, a negative length, an add or copy
//   length that is negative or runs past the new size, diff and extra
//   streams that end early or are damaged, or a control block that yields
//   more triples than the new size + 1 (bsdiff writes one triple per step of
//   its scan, and every step but the last moves the output on, so no real
//   patch has more; triples that move nothing stay legal below that bound);
//   a size error for a block length over kMaxPatchSize, a new size over
//   `maxNewSize` ("new size of N bytes over the limit of M bytes"), or a new
//   size that cannot be allocated;
//   bzip2 errors of the control stream, the source's read errors and the
//   sink's write errors, unchanged.
// Bytes after the last one the new size needs are never read. The three
// streams are decompressed ahead on threads of their own, all joined before
// it returns; `patch` is read under a lock of its own, and `out` only from
// the calling thread. Pure apart from its arguments; thread-safe for
// distinct arguments.
base::Status applyPatch(std::string_view old, PatchSource& patch, PatchSink& out,
                        uint64_t maxNewSize = kMaxPatchSize);

// The same over a patch in memory, giving the new file.
base::Result<std::string> applyPatch(std::string_view old, std::string_view patch,
                                     uint64_t maxNewSize = kMaxPatchSize);

}  // namespace update
