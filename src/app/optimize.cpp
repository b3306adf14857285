#include "optimize.h"

#include <sys/stat.h>

#include <cerrno>
#include <cfenv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "imageio/image_io.h"
#include "imaging/errors.h"
#include "imaging/image_proc.h"

namespace kv {

const std::array<TFilterChoice, 6>& FilterList() {
    static const std::array<TFilterChoice, 6> list = {{
        {"keine Änderung", std::nullopt},
        {"Hermite", TResampleFilter::rfHermite},
        {"Lanczos3", TResampleFilter::rfLanczos3},
        {"Mitchel", TResampleFilter::rfMitchell},
        {"Bicubic", TResampleFilter::rfBicubic},
        {"FastLinear", TResampleFilter::rfFastLinear},
    }};
    return list;
}

void ApplyOptimization(TImageIO& Image, const TOptimizeSettings& Settings, TOutputFormat Format,
                       bool BatchRun) {
    TImgBitmap* bitmap = Image.Bitmap();
    TIOParams& params = Image.Params();

    // The width is tested first; the height only when the width is within its limit.
    const bool oversize = bitmap != nullptr && (bitmap->Width() > Settings.MaxWidth ||
                                                bitmap->Height() > Settings.MaxHeight);
    if (oversize && Settings.FilterIndex >= 1 &&
        Settings.FilterIndex < static_cast<int>(FilterList().size())) {
        TImageProc proc(bitmap);
        proc.OnProgress = [&Image](const void*, int percent) {
            if (Image.OnProgress) Image.OnProgress(&Image, percent);
        };
        proc.Resample(Settings.MaxWidth, Settings.MaxHeight,
                      *FilterList()[static_cast<std::size_t>(Settings.FilterIndex)].Filter, true);
    }

    if (Settings.StripMetadata) params.ResetInfo(kMetadataResetSet);

    if (Format == TOutputFormat::ofJpeg) {
        params.JPEG_Quality = Settings.Quality;
        params.JPEG_Smooth = Settings.Smoothing;
    } else {
        params.PNG_Filter = TIOPNGFilter::ioPNG_FILTER_PAETH;
        params.PNG_Compression = Settings.Compression;
        if (BatchRun) params.PNG_Interlaced = false;
    }
}

std::string ExtractFileName(const std::string& Path) {
    const std::size_t slash = Path.find_last_of('/');
    return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

std::string OutputFileName(const std::string& OutputFolder, const std::string& SourceFileName,
                           TOutputFormat Format) {
    std::string name = ExtractFileName(SourceFileName);
    const std::size_t dot = name.find_last_of('.');
    if (dot != std::string::npos) name.erase(dot);
    name += Format == TOutputFormat::ofJpeg ? ".jpg" : ".png";
    std::string folder = OutputFolder;
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder + name;
}

std::string ScratchFolderIn(const std::string& LocalAppDataFolder) {
    std::string folder = LocalAppDataFolder;
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder + "Morvane/Kalvisto";
}

std::string ScratchFileName(const std::string& ScratchFolder, TOutputFormat Format) {
    return ScratchFolder + (Format == TOutputFormat::ofJpeg ? "/test.jpg" : "/test.png");
}

std::int64_t FileSizeOf(const std::string& FileName) {
    struct stat st {};
    if (::stat(FileName.c_str(), &st) != 0) {
        const int code = errno;
        throw EOSError(code,
                       "Systemfehler. Code: " + std::to_string(code) + ". " + std::strerror(code));
    }
    return static_cast<std::int64_t>(st.st_size);
}

TNumberFormat NumberFormatFromLocale() {
    TNumberFormat format;
    const std::lconv* conv = std::localeconv();
    format.DecimalSeparator =
        conv->decimal_point && *conv->decimal_point ? conv->decimal_point : ".";
    format.ThousandSeparator = conv->thousands_sep ? conv->thousands_sep : "";
    return format;
}

std::string FormatFloat(double Value, int Decimals, bool Grouped, const TNumberFormat& Format) {
    if (!std::isfinite(Value)) Value = 0;
    // 15 significant digits of the value, then rounding half away from zero at the wanted place.
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.14e", std::fabs(Value));
    std::string digits;
    const char* p = buf;
    for (; *p && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9') digits.push_back(*p);
    const int exponent = std::atoi(p + 1);
    const int intDigits = exponent + 1;  // digits before the decimal point
    const int keep = intDigits + Decimals;
    std::string kept;  // the rounded value times 10^Decimals, as decimal digits
    if (keep <= 0) {
        kept = (keep == 0 && digits[0] >= '5') ? "1" : "0";
    } else if (keep >= static_cast<int>(digits.size())) {
        kept = digits + std::string(static_cast<std::size_t>(keep) - digits.size(), '0');
    } else {
        kept = digits.substr(0, static_cast<std::size_t>(keep));
        if (digits[static_cast<std::size_t>(keep)] >= '5') {
            int i = keep - 1;
            while (i >= 0 && kept[static_cast<std::size_t>(i)] == '9')
                kept[static_cast<std::size_t>(i--)] = '0';
            if (i < 0)
                kept.insert(kept.begin(), '1');
            else
                ++kept[static_cast<std::size_t>(i)];
        }
    }
    if (kept.size() < static_cast<std::size_t>(Decimals) + 1)
        kept.insert(0, static_cast<std::size_t>(Decimals) + 1 - kept.size(), '0');
    const std::string intPart = kept.substr(0, kept.size() - static_cast<std::size_t>(Decimals));
    const std::string fracPart = kept.substr(kept.size() - static_cast<std::size_t>(Decimals));

    std::string out;
    if (Value < 0 && kept.find_first_not_of('0') != std::string::npos) out = "-";
    for (std::size_t i = 0; i < intPart.size(); ++i) {
        if (Grouped && i > 0 && (intPart.size() - i) % 3 == 0) out += Format.ThousandSeparator;
        out += intPart[i];
    }
    if (Decimals > 0) out += Format.DecimalSeparator + fracPart;
    return out;
}

std::string FormatKB(std::int64_t Bytes, const TNumberFormat& Format) {
    return FormatFloat(static_cast<double>(Bytes) / 1024.0, 2, true, Format) + " KB";
}

std::int64_t RoundHalfEven(double Value) {
    // nearbyint rounds halves to even in the default rounding mode, which this program keeps.
    return static_cast<std::int64_t>(std::nearbyint(Value));
}

int StrToInt(const std::string& Text) {
    // Leading blanks, a sign and a "$" or "0x" hex prefix are accepted, as users of the
    // platform's conversion are used to; anything after the digits is not.
    const std::size_t b = Text.find_first_not_of(" \t");
    bool ok = b != std::string::npos;
    long long value = 0;
    if (ok) {
        const std::string t = Text.substr(b);
        bool negative = false;
        std::size_t i = 0;
        if (t[i] == '+' || t[i] == '-') negative = t[i++] == '-';
        int base = 10;
        if (i < t.size() && t[i] == '$') {
            base = 16;
            ++i;
        } else if (i + 1 < t.size() && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X')) {
            base = 16;
            i += 2;
        }
        ok = i < t.size();
        for (; ok && i < t.size(); ++i) {
            const char c = t[i];
            int d = -1;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (base == 16 && c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (base == 16 && c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            if (d < 0) {
                ok = false;
                break;
            }
            value = value * base + d;
            if (value > static_cast<long long>(std::numeric_limits<int>::max()) + 1) ok = false;
        }
        if (negative) value = -value;
        if (value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min())
            ok = false;
    }
    if (!ok) throw EConvertError("'" + Text + "' ist kein gültiger Integerwert");
    return static_cast<int>(value);
}

}  // namespace kv
