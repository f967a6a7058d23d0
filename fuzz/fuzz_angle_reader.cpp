// SPDX-License-Identifier: Apache-2.0
// Feeds the same bytes to the angle reader and to the standard extraction it
// mirrors, and traps on any difference: in the value, in whether anything
// was typed, or in where the number ended. Equal float bits give equal tilt
// values, so the tilt value needs no comparison of its own.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "float_bits.h"
#include "read_from_text.h"
#include "standard_extraction.h"

namespace {

[[noreturn]] void differs(const char* what, const std::string& text, const ReadOutcome& got,
                          const ReadOutcome& want)
{
    std::fprintf(stderr,
                 "%s differs on %zu bytes: reader typed=%d value=%a consumed=%ld,"
                 " standard typed=%d value=%a consumed=%ld\n",
                 what, text.size(), got.entry.typed, static_cast<double>(got.entry.value), got.consumed,
                 want.entry.typed, static_cast<double>(want.entry.value), want.consumed);
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const ReadOutcome got = read_from_text(text);
    const ReadOutcome want = standard_extraction(text);
    if (got.entry.typed != want.entry.typed)
        differs("whether anything was typed", text, got, want);
    if (got.consumed != want.consumed)
        differs("where the number ended", text, got, want);
    if (want.entry.typed && bits_of(got.entry.value) != bits_of(want.entry.value))
        differs("the value", text, got, want);
    return 0;
}
