#include "sigmf_datetime.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace tolvane {
namespace {

// Reads exactly n decimal digits at p, advancing p; nothing when fewer are there.
std::optional<int> digits(const char *&p, int n) {
    int value = 0;
    for (int i = 0; i < n; ++i, ++p) {
        if (*p < '0' || *p > '9') return std::nullopt;
        value = value * 10 + (*p - '0');
    }
    return value;
}

bool take(const char *&p, char lower, char upper) {
    if (*p != lower && *p != upper) return false;
    ++p;
    return true;
}

int days_in_month(int year, int month) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t days_from_civil(int year, int month, int day) {
    const int64_t y = year - (month <= 2 ? 1 : 0);
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t year_of_era = y - era * 400;
    const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

// The offset from UTC in seconds that ends the text at p ("Z", "+hh:mm", "-hh:mm").
std::optional<int> utc_offset(const char *&p) {
    if (take(p, 'z', 'Z')) return 0;
    const int sign = *p == '+' ? 1 : *p == '-' ? -1 : 0;
    if (sign == 0) return std::nullopt;
    ++p;
    const auto hours = digits(p, 2);
    if (!hours || !take(p, ':', ':')) return std::nullopt;
    const auto minutes = digits(p, 2);
    if (!minutes || *hours > 23 || *minutes > 59) return std::nullopt;
    return sign * (*hours * 3600 + *minutes * 60);
}

}  // namespace

bool format_sigmf_datetime(double t0, char (&out)[48]) {
    if (!std::isfinite(t0)) return false;
    const double whole = std::floor(t0);
    // Truncated before the check: a fraction just short of a whole second still has
    // 999999999 nanoseconds.
    const double ns = std::trunc((t0 - whole) * 1e9);
    if (!(ns >= 0.0 && ns <= 999999999.0)) return false;
    if (whole < -9.0e15 || whole > 9.0e15) return false;  // far beyond any calendar year gmtime handles
    const time_t seconds = static_cast<time_t>(whole);
    struct tm utc;
    if (!gmtime_r(&seconds, &utc)) return false;
    char date[24];
    if (std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &utc) == 0) return false;
    const unsigned long micros = static_cast<unsigned long>(ns) / 1000;
    return std::snprintf(out, sizeof out, "%s.%0*luZ", date, 6, micros) < static_cast<int>(sizeof out);
}

std::optional<double> parse_sigmf_datetime(const char *text) {
    if (text == nullptr) return std::nullopt;
    const char *p = text;
    const auto year = digits(p, 4);
    if (!year || !take(p, '-', '-')) return std::nullopt;
    const auto month = digits(p, 2);
    if (!month || !take(p, '-', '-')) return std::nullopt;
    const auto day = digits(p, 2);
    if (!day || !take(p, 't', 'T')) return std::nullopt;
    const auto hour = digits(p, 2);
    if (!hour || !take(p, ':', ':')) return std::nullopt;
    const auto minute = digits(p, 2);
    if (!minute || !take(p, ':', ':')) return std::nullopt;
    const auto second = digits(p, 2);  // 60 is a leap second
    if (!second || *month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month) || *hour > 23 ||
        *minute > 59 || *second > 60)
        return std::nullopt;
    int64_t nanoseconds = 0;
    if (take(p, '.', '.')) {
        int places = 0;
        for (; *p >= '0' && *p <= '9'; ++p, ++places)
            if (places < 9) nanoseconds = nanoseconds * 10 + (*p - '0');
        if (places == 0) return std::nullopt;
        for (; places < 9; ++places) nanoseconds *= 10;
    }
    const auto offset = utc_offset(p);
    if (!offset || *p != '\0') return std::nullopt;
    const int64_t seconds =
        days_from_civil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second - *offset;
    // The nearest double, one step later when it falls short of the text: the writer, which
    // truncates, then writes the time read back as the same text.
    const double whole = static_cast<double>(seconds);
    const double t0 = whole + static_cast<double>(nanoseconds) / 1e9;
    return std::trunc((t0 - whole) * 1e9) < static_cast<double>(nanoseconds) ? std::nextafter(t0, INFINITY) : t0;
}

}  // namespace tolvane
