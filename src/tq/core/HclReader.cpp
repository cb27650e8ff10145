#include "tq/core/HclReader.h"

#include <cstdint>

namespace tq::hcl {

namespace {

bool identStart(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80; }
bool identPart(unsigned char c) { return identStart(c) || (c >= '0' && c <= '9') || c == '-'; }
bool digit(unsigned char c) { return c >= '0' && c <= '9'; }

class Lexer {
public:
    explicit Lexer(std::string_view text) : s_(text) {}

    std::vector<Token> tokens() {
        std::vector<Token> out;
        for (;;) {
            skipBlanks();
            const size_t begin = at_, line = line_;
            if (at_ >= s_.size()) {
                out.push_back({Token::End, "", line, begin, begin});
                return out;
            }
            const Token::Kind kind = next();
            out.push_back({kind, std::string(s_.substr(begin, at_ - begin)), line, begin, at_});
        }
    }

private:
    std::string_view s_;
    size_t at_ = 0, line_ = 1;

    char peek(size_t ahead = 0) const { return at_ + ahead < s_.size() ? s_[at_ + ahead] : '\0'; }
    bool startsWith(std::string_view what) const { return s_.substr(at_, what.size()) == what; }

    // Blanks, a lone carriage return (a CRLF line end's first half) and comments; a line
    // comment leaves its line end, which ends an attribute as any other.
    void skipBlanks() {
        for (;;) {
            const char c = peek();
            if (c == ' ' || c == '\t' || c == '\r') {
                ++at_;
            } else if (c == '#' || startsWith("//")) {
                while (at_ < s_.size() && s_[at_] != '\n') ++at_;
            } else if (startsWith("/*")) {
                const size_t close = s_.find("*/", at_ + 2);
                if (close == std::string_view::npos) throw SyntaxError(line_, "a comment /* is not closed");
                countLines(at_, close + 2);
                at_ = close + 2;
            } else {
                return;
            }
        }
    }

    void countLines(size_t from, size_t to) {
        for (size_t i = from; i < to; ++i)
            if (s_[i] == '\n') ++line_;
    }

    Token::Kind next() {
        const unsigned char c = static_cast<unsigned char>(peek());
        if (c == '\n') {
            ++at_;
            ++line_;
            return Token::Newline;
        }
        if (identStart(c)) {
            while (at_ < s_.size() && identPart(static_cast<unsigned char>(s_[at_]))) ++at_;
            return Token::Ident;
        }
        if (digit(c)) {
            number();
            return Token::Number;
        }
        if (c == '"') {
            quoted();
            return Token::String;
        }
        if (startsWith("<<")) {
            heredoc();
            return Token::Heredoc;
        }
        for (const std::string_view op : {"...", "==", "!=", "<=", ">=", "&&", "||", "=>"}) {
            if (startsWith(op)) {
                at_ += op.size();
                return Token::Punct;
            }
        }
        if (std::string_view("{}[]()=<>!+-*/%?:.,").find(static_cast<char>(c)) != std::string_view::npos) {
            ++at_;
            return Token::Punct;
        }
        throw SyntaxError(line_, "unexpected character '" + std::string(1, static_cast<char>(c)) + "'");
    }

    void number() {
        while (digit(static_cast<unsigned char>(peek()))) ++at_;
        if (peek() == '.' && digit(static_cast<unsigned char>(peek(1)))) {
            ++at_;
            while (digit(static_cast<unsigned char>(peek()))) ++at_;
        }
        if (peek() == 'e' || peek() == 'E') {
            size_t n = 1;
            if (peek(n) == '+' || peek(n) == '-') ++n;
            if (digit(static_cast<unsigned char>(peek(n)))) {
                at_ += n;
                while (digit(static_cast<unsigned char>(peek()))) ++at_;
            }
        }
    }

    // A quoted template: escapes, and "${ }" / "%{ }" sequences that may hold strings and
    // braces of their own. It does not span lines outside its sequences.
    void quoted() {
        const size_t line = line_;
        ++at_;
        for (;;) {
            if (at_ >= s_.size() || s_[at_] == '\n') throw SyntaxError(line, "a quoted string is not closed");
            const char c = s_[at_];
            if (c == '"') {
                ++at_;
                return;
            }
            if (c == '\\') {
                at_ += 2;
            } else if (startsWith("$${") || startsWith("%%{")) {
                at_ += 3;
            } else if (startsWith("${") || startsWith("%{")) {
                at_ += 2;
                sequence(line);
            } else {
                ++at_;
            }
        }
    }

    // The inside of a template sequence, up to its closing brace.
    void sequence(size_t line) {
        int depth = 1;
        while (depth > 0) {
            if (at_ >= s_.size()) throw SyntaxError(line, "a template sequence ${ or %{ is not closed");
            const char c = s_[at_];
            if (c == '"') {
                quoted();
                continue;
            }
            if (c == '{') ++depth;
            if (c == '}') --depth;
            if (c == '\n') ++line_;
            ++at_;
        }
    }

    // <<ID or <<-ID, a line end, then lines up to one that holds ID alone (blanks around it).
    void heredoc() {
        const size_t line = line_;
        at_ += 2;
        if (peek() == '-') ++at_;
        const size_t idBegin = at_;
        while (at_ < s_.size() && identPart(static_cast<unsigned char>(s_[at_]))) ++at_;
        const std::string_view id = s_.substr(idBegin, at_ - idBegin);
        if (id.empty() || !identStart(static_cast<unsigned char>(id.front())))
            throw SyntaxError(line, "a heredoc needs a name after <<");
        if (peek() == '\r') ++at_;
        if (peek() != '\n') throw SyntaxError(line, "a heredoc's name must end its line");
        for (;;) {
            if (at_ >= s_.size()) throw SyntaxError(line, "the heredoc " + std::string(id) + " is not closed");
            ++at_;  // the line end before the next line
            ++line_;
            size_t end = s_.find('\n', at_);
            if (end == std::string_view::npos) end = s_.size();
            std::string_view content = s_.substr(at_, end - at_);
            while (!content.empty() && (content.front() == ' ' || content.front() == '\t')) content.remove_prefix(1);
            while (!content.empty() && (content.back() == ' ' || content.back() == '\t' || content.back() == '\r'))
                content.remove_suffix(1);
            at_ = end;
            if (content == id) return;
        }
    }
};

bool isPunct(const Token& t, std::string_view text) { return t.kind == Token::Punct && t.text == text; }

std::string describe(const Token& t) {
    if (t.kind == Token::End) return "the end of the file";
    if (t.kind == Token::Newline) return "a line end";
    return "'" + t.text + "'";
}

class Parser {
public:
    explicit Parser(std::vector<Token> tokens) : t_(std::move(tokens)) {}

    Body file() { return items(false); }

private:
    std::vector<Token> t_;
    size_t i_ = 0;

    const Token& cur() const { return t_[i_]; }

    [[noreturn]] void fail(const std::string& what) const { throw SyntaxError(cur().line, what + ", found " + describe(cur())); }

    // The items of a body up to its closing brace (nested) or the end of the file.
    Body items(bool nested) {
        Body body;
        for (;;) {
            while (cur().kind == Token::Newline) ++i_;
            if (cur().kind == Token::End) {
                if (nested) fail("a block is not closed");
                return body;
            }
            if (isPunct(cur(), "}")) {
                if (!nested) fail("expected an attribute or a block");
                return body;
            }
            item(body, true);
        }
    }

    // One attribute or block; `multiLine`: in a body of its own lines, where it ends its line.
    void item(Body& body, bool multiLine) {
        if (cur().kind != Token::Ident) fail("expected an attribute or a block");
        const Token& name = cur();
        ++i_;
        if (isPunct(cur(), "=")) {
            ++i_;
            Attribute a{name.text, expression(), name.line};
            body.attributes.push_back(std::move(a));
        } else {
            Block b;
            b.type = name.text;
            b.begin = name.begin;
            b.line = name.line;
            while (cur().kind == Token::String || cur().kind == Token::Ident) {
                if (cur().kind == Token::Ident) {
                    b.labels.push_back(cur().text);
                } else {
                    const auto label = literalString({cur()});
                    if (!label) fail("a block label must be a plain string");
                    b.labels.push_back(*label);
                }
                ++i_;
            }
            if (!isPunct(cur(), "{")) fail("expected '=' or a block's '{'");
            ++i_;
            if (cur().kind == Token::Newline) {
                Body inner = items(true);
                b.attributes = std::move(inner.attributes);
                b.blocks = std::move(inner.blocks);
            } else if (!isPunct(cur(), "}")) {
                // A one-line block: at most one attribute.
                Body inner;
                item(inner, false);
                if (!inner.blocks.empty()) fail("a one-line block holds one attribute at most");
                b.attributes = std::move(inner.attributes);
            }
            if (!isPunct(cur(), "}")) fail("expected the block's '}'");
            b.end = cur().end;
            ++i_;
            body.blocks.push_back(std::move(b));
        }
        if (!multiLine) return;
        if (cur().kind == Token::Newline) {
            ++i_;
        } else if (cur().kind != Token::End && !isPunct(cur(), "}")) {
            fail("expected a line end");
        }
    }

    // The tokens of an expression: up to a line end or a "}" outside any bracket.
    std::vector<Token> expression() {
        std::vector<Token> out;
        std::string open;  // the closing brackets awaited, innermost last
        for (;; ++i_) {
            const Token& t = cur();
            if (t.kind == Token::End) break;
            if (open.empty() && (t.kind == Token::Newline || isPunct(t, "}"))) break;
            if (t.kind == Token::Newline) continue;
            if (t.kind == Token::Punct && t.text.size() == 1 && std::string_view("([{").find(t.text[0]) != std::string_view::npos) {
                open += t.text[0] == '(' ? ')' : t.text[0] == '[' ? ']' : '}';
            } else if (t.kind == Token::Punct && t.text.size() == 1 && std::string_view(")]}").find(t.text[0]) != std::string_view::npos) {
                if (open.empty() || open.back() != t.text[0]) fail("an unbalanced bracket");
                open.pop_back();
            }
            out.push_back(t);
        }
        if (!open.empty()) fail("a bracket is not closed");
        if (out.empty()) fail("expected an expression");
        return out;
    }
};

void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::optional<std::uint32_t> hexValue(std::string_view digits) {
    std::uint32_t v = 0;
    for (const char c : digits) {
        v <<= 4;
        if (c >= '0' && c <= '9') v |= static_cast<std::uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f') v |= static_cast<std::uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') v |= static_cast<std::uint32_t>(c - 'A' + 10);
        else return std::nullopt;
    }
    return v;
}

}  // namespace

const Attribute* Block::attribute(std::string_view name) const {
    for (const auto& a : attributes)
        if (a.name == name) return &a;
    return nullptr;
}

Body parse(std::string_view text) { return Parser(Lexer(text).tokens()).file(); }

std::optional<std::string> literalString(const std::vector<Token>& expression) {
    if (expression.size() != 1 || expression.front().kind != Token::String) return std::nullopt;
    const std::string_view q = expression.front().text;
    const std::string_view s = q.substr(1, q.size() - 2);
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if ((c == '$' || c == '%') && s.substr(i + 1, 2) == std::string(1, c) + "{") {
            out += c;
            out += '{';
            i += 2;
        } else if ((c == '$' || c == '%') && i + 1 < s.size() && s[i + 1] == '{') {
            return std::nullopt;  // an interpolation or a directive
        } else if (c != '\\') {
            out += c;
        } else {
            if (++i >= s.size()) return std::nullopt;
            const char e = s[i];
            const size_t width = e == 'u' ? 4 : e == 'U' ? 8 : 0;
            if (width != 0) {
                if (s.size() - (i + 1) < width) return std::nullopt;
                const auto cp = hexValue(s.substr(i + 1, width));
                if (!cp) return std::nullopt;
                appendUtf8(out, *cp);
                i += width;
            } else if (e == 'n') {
                out += '\n';
            } else if (e == 'r') {
                out += '\r';
            } else if (e == 't') {
                out += '\t';
            } else if (e == '"' || e == '\\') {
                out += e;
            } else {
                return std::nullopt;
            }
        }
    }
    return out;
}

std::optional<std::vector<std::string>> traversal(const std::vector<Token>& expression) {
    std::vector<std::string> parts;
    for (size_t i = 0; i < expression.size(); ++i) {
        const Token& t = expression[i];
        if (i % 2 == 0 ? t.kind != Token::Ident : !isPunct(t, ".")) return std::nullopt;
        if (i % 2 == 0) parts.push_back(t.text);
    }
    if (parts.empty() || expression.size() % 2 == 0) return std::nullopt;
    return parts;
}

}  // namespace tq::hcl
