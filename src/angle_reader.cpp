// SPDX-License-Identifier: Apache-2.0
#include "angle_reader.h"

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Two decimal numbers that round to different floats differ within their
// first 113 significant digits (the longest halfway point between floats).
// Past this many, only whether a dropped digit was non-zero matters.
constexpr std::size_t kept_digits = 160;

// Far beyond any count of characters a run can read, so exponents stay exact
// for every real input while their sum can never overflow.
constexpr std::int64_t exponent_limit = 1'000'000'000'000'000'000;

int next_char(std::FILE* in)
{
#if defined(_WIN32)
    return std::getc(in);
#else
    return getc_unlocked(in);
#endif
}

bool is_blank(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(int c)
{
    return c >= '0' && c <= '9';
}

void step_toward_limit(std::int64_t& value, int step)
{
    if (value > -exponent_limit && value < exponent_limit)
        value += step;
}

void append_exponent_digit(std::int64_t& exponent, int digit)
{
    if (exponent <= (exponent_limit - digit) / 10)
        exponent = exponent * 10 + digit;
    else
        exponent = exponent_limit;
}

// The number's text boiled down to a bounded size: its value is
// 0.<digits> times ten to the power (point + exponent).
struct DecimalText {
    bool negative = false;
    char digits[kept_digits + 1] = {};
    std::size_t digit_count = 0;
    bool dropped_non_zero = false;
    std::int64_t point = 0;
    bool saw_mantissa_digit = false;
    bool saw_exponent_mark = false;
    bool saw_exponent_digit = false;
    bool exponent_negative = false;
    std::int64_t exponent = 0;
};

void take_mantissa_digit(DecimalText& number, int c, bool after_point)
{
    number.saw_mantissa_digit = true;
    if (number.digit_count == 0 && c == '0') {
        if (after_point)
            step_toward_limit(number.point, -1);
        return;
    }
    if (number.digit_count < kept_digits)
        number.digits[number.digit_count++] = static_cast<char>(c);
    else if (c != '0')
        number.dropped_non_zero = true;
    if (!after_point)
        step_toward_limit(number.point, +1);
}

// Consumes exactly what the standard extraction would: an optional sign,
// digits with at most one point, and an exponent mark once a digit has been
// seen, followed by an optional sign and digits.
void scan_number(std::FILE* in, int c, DecimalText& number)
{
    bool after_point = false;
    if (c == '+' || c == '-') {
        number.negative = c == '-';
        c = next_char(in);
    }
    for (;;) {
        if (is_digit(c)) {
            if (number.saw_exponent_mark) {
                number.saw_exponent_digit = true;
                append_exponent_digit(number.exponent, c - '0');
            } else {
                take_mantissa_digit(number, c, after_point);
            }
        } else if (c == '.' && !after_point && !number.saw_exponent_mark) {
            after_point = true;
        } else if ((c == 'e' || c == 'E') && !number.saw_exponent_mark && number.saw_mantissa_digit) {
            number.saw_exponent_mark = true;
            c = next_char(in);
            if (c != '+' && c != '-')
                continue;
            number.exponent_negative = c == '-';
        } else {
            break;
        }
        c = next_char(in);
    }
    if (c != EOF)
        std::ungetc(c, in);
}

bool is_complete(const DecimalText& number)
{
    return number.saw_mantissa_digit && (!number.saw_exponent_mark || number.saw_exponent_digit);
}

float to_float(const DecimalText& number)
{
    const float zero = number.negative ? -0.0f : 0.0f;
    if (number.digit_count == 0)
        return zero;

    std::int64_t power = number.point + (number.exponent_negative ? -number.exponent : number.exponent);
    // Beyond this every non-zero mantissa of ours overflows or underflows.
    constexpr std::int64_t power_limit = 99'999;
    if (power > power_limit)
        power = power_limit;
    if (power < -power_limit)
        power = -power_limit;

    // The text strtof reads: 0.<digits>e<power>, where a '1' after the digits
    // stands for every digit dropped; it rounds the same way, since no
    // rounding boundary has that many significant digits.
    char text[sizeof "-0." + kept_digits + 1 + sizeof "e-99999"];
    std::snprintf(text, sizeof text, "%s0.%.*s%se%lld", number.negative ? "-" : "",
                  static_cast<int>(number.digit_count), number.digits, number.dropped_non_zero ? "1" : "",
                  static_cast<long long>(power));

    // strtof is what the standard extraction itself calls, so it rounds
    // exactly the same way (correctly). The program never sets a locale, so
    // the point is a full stop.
    errno = 0;
    const float value = std::strtof(text, nullptr);
    if (errno == ERANGE && std::isinf(value))
        // One too large fails, and a failed read gives 0. A value too small
        // for a normal float rounds to a subnormal one or to zero, and the
        // read succeeds.
        return 0.0f;
    return value;
}

}  // namespace

AngleEntry read_angle(std::FILE* in)
{
    int c = next_char(in);
    while (is_blank(c))
        c = next_char(in);
    if (c == EOF)
        return {false, 0.0f};

    DecimalText number;
    scan_number(in, c, number);
    if (!is_complete(number))
        return {true, 0.0f};
    return {true, to_float(number)};
}
