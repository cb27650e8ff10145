/*
 * Recognises the YAML 1.1 null, boolean, integer and float spellings, using exact word lists and a
 * scan::Cursor that consumes the text from the front. A public check succeeds only when the cursor
 * reaches the end of the text. Each unnamed helper consumes one part of a pattern (sign, digit
 * run, base-60 parts or exponent). A helper returns false when its part does not fit, and may
 * leave the cursor partway.
 */
#include "tq/arm/core/yaml_scalar_forms.h"

#include <algorithm>
#include <initializer_list>

#include "tq/core/TextScan.h"

namespace tq::arm::core {

namespace {

using scan::Cursor;
using scan::isDigit;

// Exact comparison, so letter case matters: "NuLL" matches no word.
bool isOneOf(std::string_view text, std::initializer_list<std::string_view> words) {
    return std::find(words.begin(), words.end(), text) != words.end();
}

void skipSign(Cursor& c) {
    // At most one sign is taken: "+-5" leaves "-5", which no later digit check accepts.
    if (!c.take("-")) c.take("+");
}

bool isDigitOrUnderscore(char c) { return isDigit(c) || c == '_'; }

// [0-9][0-9_]* (or [1-9][0-9_]* when `nonZero`).
bool takeDigits(Cursor& c, bool nonZero = false) {
    // Nothing is consumed on failure. With nonZero, a leading '0' is refused, so "017" is left for
    // the octal branch.
    if (c.atEnd() || !isDigit(c.rest().front()) || (nonZero && c.rest().front() == '0')) return false;
    c.takeWhile(isDigitOrUnderscore);
    return true;
}

// (:[0-5]?[0-9])+ : one or more parts of base 60, each one digit or two below 60.
bool takeSexagesimalParts(Cursor& c) {
    bool any = false;
    while (c.take(":")) {
        const std::string_view r = c.rest();
        // A two-digit part needs a first digit from 0 to 5. ":60" takes only "6" and leaves "0",
        // so the caller's end check fails.
        if (r.size() >= 2 && r[0] >= '0' && r[0] <= '5' && isDigit(r[1])) {
            c.take(r.substr(0, 2));
        } else if (!r.empty() && isDigit(r[0])) {
            c.take(r.substr(0, 1));
        } else {
            return false;
        }
        any = true;
    }
    return any;
}

// ([eE][-+][0-9]+)? then the end.
bool endsWithOptionalExponent(Cursor& c) {
    if (c.take("e") || c.take("E")) {
        if (!c.take("-") && !c.take("+")) return false;
        // The exponent needs an explicit sign: "1.0e5" fails and "1.0e+5" passes.
        if (c.takeWhile(isDigit).empty()) return false;
    }
    return c.atEnd();
}

bool isSignedInt(std::string_view body) {
    Cursor c(body);
    if (c.take("0b")) return !c.takeWhile([](char ch) { return ch == '0' || ch == '1' || ch == '_'; }).empty() && c.atEnd();
    if (c.take("0x")) return !c.takeWhile([](char ch) { return scan::isHexDigit(ch) || ch == '_'; }).empty() && c.atEnd();
    // A lone "0" is decimal; any longer text starting with "0" must be octal digits or
    // underscores.
    if (body == "0") return true;
    if (c.take("0")) return !c.takeWhile([](char ch) { return (ch >= '0' && ch <= '7') || ch == '_'; }).empty() && c.atEnd();
    if (!takeDigits(c, true)) return false;
    // "1:30" takes "1", then ":30", and ends, so it is an integer; "1:" fails.
    return c.atEnd() || (takeSexagesimalParts(c) && c.atEnd());
}

}  // namespace

bool isYamlNull(std::string_view text) { return isOneOf(text, {"~", "null", "Null", "NULL", ""}); }

bool isYamlTrue(std::string_view text) { return isOneOf(text, {"yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"}); }

bool isYamlFalse(std::string_view text) {
    return isOneOf(text, {"no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"});
}

bool isYamlInt(std::string_view text) {
    Cursor c(text);
    skipSign(c);
    // The sign is stripped first, so "-0x1F" and "+0b101" count as integers.
    return isSignedInt(c.rest());
}

bool isYamlFloat(std::string_view text) {
    // .nan and an unsigned fraction without a leading digit take no sign.
    if (isOneOf(text, {".nan", ".NaN", ".NAN"})) return true;
    // This cursor lives only in the if. ".5" passes here, but "-.5" reaches takeDigits at "."
    // below and fails.
    if (Cursor c(text); c.take(".") && takeDigits(c) && endsWithOptionalExponent(c)) return true;
    Cursor c(text);
    skipSign(c);
    if (isOneOf(c.rest(), {".inf", ".Inf", ".INF"})) return true;
    if (!takeDigits(c)) return false;
    // Fraction digits are optional: "1." is a float.
    if (c.take(".")) {
        c.takeWhile(isDigitOrUnderscore);
        return endsWithOptionalExponent(c);
    }
    // Base 60: [0-9][0-9_]*(:[0-5]?[0-9])+\.[0-9_]*
    if (!takeSexagesimalParts(c) || !c.take(".")) return false;
    c.takeWhile(isDigitOrUnderscore);
    return c.atEnd();
}

}  // namespace tq::arm::core
