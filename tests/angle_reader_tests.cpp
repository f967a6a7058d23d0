// SPDX-License-Identifier: Apache-2.0
// The angle reader and the tilt value, case by case, and the reader against
// the standard extraction it mirrors on many generated inputs.
//
// Usage: angle_reader_tests [--table-only]
// --table-only leaves the generated inputs out: under Wine each input costs a
// trip through a scratch file, and the comparison holds our reader to the
// same code on every platform, so it runs in the native builds.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "check.h"
#include "float_bits.h"
#include "read_from_text.h"
#include "standard_extraction.h"
#include "tilt_value.h"

namespace {

// Nine significant digits tell any two floats apart, and the hexadecimal form shows the exact
// value, so a result that is off by one step is visible in the failure message.
std::string describe(float value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.9g (%a)", static_cast<double>(value), static_cast<double>(value));
    return buffer;
}

struct ReaderCase {
    const char* input;
    bool typed;
    float value;
    // Characters that must be gone from the input afterwards, leading blanks included: "  +5\n"
    // gives 4, because the line end that stops the number stays unread.
    long consumed;
};

void reader_cases()
{
    const std::string many_zeros(1000, '0');
    // An incomplete number is still consumed up to the character that broke it: "1e-+2" loses 3
    // characters and gives 0. 16777217 is 2^24 + 1, halfway between two floats, and goes to the
    // even one, 16777216; the small digit at the end of 16777217.000000001 is enough to tip it up
    // to 16777218.
    const ReaderCase cases[] = {
        {"12.7\n", true, 12.7f, 4},
        {"-12.7\n", true, -12.7f, 5},
        {"  +5\n", true, 5.0f, 4},
        {"0.5", true, 0.5f, 3},
        {"27abc\n", true, 27.0f, 2},
        {"1,5\n", true, 1.0f, 1},
        {"9.99999999\n", true, 9.99999999f, 10},
        {"abc\n", true, 0.0f, 0},
        {"-\n", true, 0.0f, 1},
        {".\n", true, 0.0f, 1},
        {"+-5", true, 0.0f, 1},
        {"0x10\n", true, 0.0f, 1},
        {"-0x10\n", true, -0.0f, 2},
        {"1e39\n", true, 0.0f, 4},
        {"-1e39\n", true, 0.0f, 5},
        {"3.4028235e38", true, FLT_MAX, 12},
        {"3.4028236e38", true, 0.0f, 12},
        {"1e-46", true, 0.0f, 5},
        {"-1e-46", true, -0.0f, 6},
        {"1.4e-45", true, 0x1p-149f, 7},
        {"1e", true, 0.0f, 2},
        {"1e+", true, 0.0f, 3},
        {"1.5e", true, 0.0f, 4},
        {"1e5.5", true, 100000.0f, 3},
        {"1.2.3", true, 1.2f, 3},
        {".5", true, 0.5f, 2},
        {"5.", true, 5.0f, 2},
        {".e5", true, 0.0f, 1},
        {"e5", true, 0.0f, 0},
        {"1E2", true, 100.0f, 3},
        {"1e+2x", true, 100.0f, 4},
        {"1e-+2", true, 0.0f, 3},
        {"0e99999999999999999999999", true, 0.0f, 25},
        {"1e99999999999999999999999", true, 0.0f, 25},
        {"1e-99999999999999999999999", true, 0.0f, 26},
        {"16777217.000000001", true, 16777218.0f, 18},
        {"16777217", true, 16777216.0f, 8},
        {"\n\n\n\t\v\f\r 7", true, 7.0f, 9},
        {"", false, 0.0f, 0},
        {" \n\t\n", false, 0.0f, 4},
    };
    for (const ReaderCase& c : cases) {
        const ReadOutcome got = read_from_text(c.input);
        // Values are compared through bits_of because == would take -0.0f and 0.0f for equal. When
        // nothing is expected to be typed the value means nothing, so it is left out.
        const bool ok = got.entry.typed == c.typed && got.consumed == c.consumed &&
                        (!c.typed || bits_of(got.entry.value) == bits_of(c.value));
        check::record(ok, "read " + check::quoted(c.input) + ": got typed=" + std::to_string(got.entry.typed) +
                              " value=" + describe(got.entry.value) + " consumed=" + std::to_string(got.consumed) +
                              ", expected typed=" + std::to_string(c.typed) + " value=" + describe(c.value) +
                              " consumed=" + std::to_string(c.consumed));
    }

    // Digits far past the ones kept still move the point and still round.
    const struct {
        // The first case traced: a 1 and 1000 zeros put the point at 1001, e-1000 brings the power
        // down to 1, and the text converted is 0.1 followed by zeros, times ten, which is 1. In
        // the second, the 1000 zeros after the point put it at -1000, and e1001 again gives a
        // power of 1.
        std::string input;
        float value;
    } long_cases[] = {
        {"1" + many_zeros + "e-1000", 1.0f},
        {"0." + many_zeros + "1e1001", 1.0f},
        {"1" + many_zeros, 0.0f},  // beyond float range
        {"16777217" + many_zeros + "e-1000", 16777216.0f},
        {"16777217" + many_zeros + "1e-1001", 16777218.0f},
        {"16777217." + many_zeros + "1", 16777218.0f},
        {"-0." + many_zeros + many_zeros, -0.0f},
    };
    for (const auto& c : long_cases) {
        const ReadOutcome got = read_from_text(c.input);
        // Each of these inputs is a number to its last character, so the whole text must be
        // consumed.
        const bool ok = got.entry.typed && bits_of(got.entry.value) == bits_of(c.value) &&
                        got.consumed == static_cast<long>(c.input.size());
        check::record(ok, "read a " + std::to_string(c.input.size()) + "-byte number: got " +
                              describe(got.entry.value) + ", expected " + describe(c.value));
    }
}

// Floats just below 2^31 are 128 apart, so 2147483520 is the largest that fits and the next one,
// 2147483648, is already out of range. -2^31 does fit, and its ordinary conversion equals the
// INT32_MIN given for angles that do not.
void tilt_value_cases()
{
    const struct {
        float angle;
        std::int32_t tilt;
    } cases[] = {
        {12.7f, 12},
        {-12.7f, -12},
        {0.5f, 0},
        {-0.5f, 0},
        {-0.0f, 0},
        {27.0f, 27},
        {3e9f, INT32_MIN},
        {-3e9f, INT32_MIN},
        {2147483520.0f, 2147483520},
        {2147483648.0f, INT32_MIN},  // what 2147483647 becomes in float
        {-2147483648.0f, INT32_MIN},
        {-2147483520.0f, -2147483520},
        {FLT_MAX, INT32_MIN},
        {-FLT_MAX, INT32_MIN},
        {INFINITY, INT32_MIN},
        {-INFINITY, INT32_MIN},
        {NAN, INT32_MIN},
        {0x1p-149f, 0},
    };
    for (const auto& c : cases) {
        const std::int32_t got = tilt_value(c.angle);
        check::record(got == c.tilt, "tilt_value(" + describe(c.angle) + ") = " + std::to_string(got) +
                                         ", expected " + std::to_string(c.tilt));
    }
}

void differ_at(const std::string& input, const ReadOutcome& got, const ReadOutcome& want)
{
    const bool same = got.entry.typed == want.entry.typed && got.consumed == want.consumed &&
                      (!want.entry.typed || bits_of(got.entry.value) == bits_of(want.entry.value));
    // The input is cut to 300 characters because the padded halfway texts run to well over that.
    check::record(same, "differs from the standard extraction on " + check::quoted(input.substr(0, 300)) +
                            ": got typed=" + std::to_string(got.entry.typed) + " " + describe(got.entry.value) +
                            " consumed " + std::to_string(got.consumed) + ", standard typed=" +
                            std::to_string(want.entry.typed) + " " + describe(want.entry.value) + " consumed " +
                            std::to_string(want.consumed));
}

void compare(const std::string& input)
{
    differ_at(input, read_from_text(input), standard_extraction(input));
}

float float_from_bits(std::uint32_t bits)
{
    // Copying the bytes is a defined way to reinterpret them, where reading through a cast pointer
    // would break the aliasing rules. Infinities and NaNs can come out, so callers must skip them
    // or mask the bits first.
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Decimal text exactly halfway between a float and the next one up: the
// hardest inputs to round, and they need well over a hundred digits.
std::string halfway_above(float value)
{
    // The midpoint of two neighbouring floats needs just one bit more than a float holds, so the
    // arithmetic in double is exact.
    const double low = static_cast<double>(value);
    const double high = static_cast<double>(std::nextafter(value, INFINITY));
    char buffer[256];
    // This asks for 131 significant digits, more than the 113 the longest halfway point needs, so
    // nothing is rounded away in the text.
    std::snprintf(buffer, sizeof buffer, "%.130e", low + (high - low) / 2);
    return buffer;
}

void differential()
{
    // The fixed seed makes each run draw the same inputs, so a failure can be repeated. The
    // engine's sequence is set by the standard, and plain remainders are used on it, while the
    // results of library distributions may differ between implementations.
    std::mt19937 engine(20261220);
    const auto random = [&engine] { return static_cast<std::size_t>(engine()); };
    const std::string alphabet = "0123456789.eE+- \n\tx,a";
    for (int i = 0; i < 100000; ++i) {
        std::string text;
        // Lengths run from 0 to 13, so the empty input is drawn too.
        const std::size_t length = random() % 14;
        for (std::size_t j = 0; j < length; ++j)
            text += alphabet[random() % alphabet.size()];
        compare(text);
    }

    // "%a" writes text such as 0x1.8p+1, of which the reader takes just the 0 and stops at the x.
    const char* formats[] = {"%.0f", "%.3f", "%.6g", "%.9g", "%.12e", "%.40f", "%a"};
    for (int i = 0; i < 30000; ++i) {
        const float value = float_from_bits(static_cast<std::uint32_t>(random()));
        // These would print as words, not as numbers.
        if (std::isnan(value) || std::isinf(value))
            continue;
        // The longest text comes from "%.40f" on a float near -FLT_MAX: a sign, 39 digits, the
        // point and 40 more digits, 81 characters in all.
        char buffer[128];
        std::snprintf(buffer, sizeof buffer, formats[random() % std::size(formats)], static_cast<double>(value));
        compare(buffer);
    }

    // Halfway points, then nudged just above and below by digits far past the
    // ones the reader keeps.
    const std::string padding(200, '0');
    for (int i = 0; i < 20000; ++i) {
        // The mask clears the sign and the lowest exponent bit, so the exponent field cannot be
        // all ones and the value is finite and not negative.
        const float value = float_from_bits(static_cast<std::uint32_t>(random()) & 0x7f7fffffu);
        const std::string half = halfway_above(value);
        const std::size_t mark = half.find('e');
        const std::string mantissa = half.substr(0, mark);
        const std::string exponent = half.substr(mark);
        compare(half);
        // The mantissa has 131 digits, so after 200 zeros the 1 lies past the 160 digits kept. It
        // reaches the result through dropped_non_zero alone, and must turn the tie into rounding
        // up.
        compare(mantissa + padding + "1" + exponent);
        // Zeros add nothing, so this is still an exact tie, now on the negative side.
        compare("-" + mantissa + padding + exponent);
        std::string below = mantissa;
        std::size_t last = below.find_last_not_of('0');
        // A last non-zero character that is a digit is at least '1', so lowering it leaves a
        // digit. If it is the point, as in 2.000, there is no fraction digit to lower and the case
        // is skipped.
        if (below[last] != '.') {
            --below[last];
            compare(below + std::string(200, '9') + exponent);
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const bool table_only = argc == 2 && std::strcmp(argv[1], "--table-only") == 0;
    // Wrong usage exits with 2, apart from the 1 that check::summary gives for failed checks.
    if (argc > 2 || (argc == 2 && !table_only)) {
        std::printf("usage: angle_reader_tests [--table-only]\n");
        return 2;
    }
    reader_cases();
    tilt_value_cases();
    if (table_only)
        std::printf("the comparison with the standard extraction is left to the native builds\n");
    else
        differential();
    return check::summary();
}
