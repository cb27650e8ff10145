#include "tq/core/HclReader.h"

#include <cstdint>
#include <memory>
#include <stdexcept>

namespace tq::hcl {

namespace {

bool identStart(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80; }
bool identPart(unsigned char c) { return identStart(c) || (c >= '0' && c <= '9') || c == '-'; }
bool digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Reads tokens one at a time, from `from` (at line `line`) to the end of `text`.
class Lexer {
public:
    explicit Lexer(std::string_view text, size_t from = 0, size_t line = 1) : s_(text), at_(from), line_(line) {}

    Token next() {
        skipBlanks();
        const size_t begin = at_, line = line_;
        if (at_ >= s_.size()) return {Token::End, "", line, begin, begin};
        const Token::Kind kind = nextKind();
        return {kind, std::string(s_.substr(begin, at_ - begin)), line, begin, at_};
    }

private:
    std::string_view s_;
    size_t at_, line_;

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

    Token::Kind nextKind() {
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
            quoted(0);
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
    // braces of their own. It does not span lines outside its sequences. `depth`: the
    // sequences it is inside.
    void quoted(size_t depth) {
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
                if (depth >= kMaxNesting)
                    throw SyntaxError(line_, "template sequences are nested deeper than " + std::to_string(kMaxNesting) + " levels");
                at_ += 2;
                sequence(line, depth + 1);
            } else {
                ++at_;
            }
        }
    }

    // The inside of a template sequence, up to its closing brace.
    void sequence(size_t line, size_t depth) {
        int braces = 1;
        while (braces > 0) {
            if (at_ >= s_.size()) throw SyntaxError(line, "a template sequence ${ or %{ is not closed");
            const char c = s_[at_];
            if (c == '"') {
                quoted(depth);
                continue;
            }
            if (c == '{') ++braces;
            if (c == '}') --braces;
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
    explicit Parser(std::shared_ptr<const std::string> text) : text_(std::move(text)), lex_(*text_), cur_(lex_.next()) {}

    Body file() { return items(false, 0); }

private:
    std::shared_ptr<const std::string> text_;
    Lexer lex_;
    Token cur_;

    const Token& cur() const { return cur_; }
    void advance() { cur_ = lex_.next(); }

    [[noreturn]] void fail(const std::string& what) const { throw SyntaxError(cur().line, what + ", found " + describe(cur())); }

    // The items of a body up to its closing brace (nested) or the end of the file; `depth`:
    // the blocks it is inside.
    Body items(bool nested, size_t depth) {
        Body body;
        for (;;) {
            while (cur().kind == Token::Newline) advance();
            if (cur().kind == Token::End) {
                if (nested) fail("a block is not closed");
                return body;
            }
            if (isPunct(cur(), "}")) {
                if (!nested) fail("expected an attribute or a block");
                return body;
            }
            item(body, true, depth);
        }
    }

    // One attribute or block; `multiLine`: in a body of its own lines, where it ends its line.
    void item(Body& body, bool multiLine, size_t depth) {
        if (cur().kind != Token::Ident) fail("expected an attribute or a block");
        const Token name = cur();
        advance();
        if (isPunct(cur(), "=")) {
            advance();
            body.attributes.push_back(Attribute{name.text, expression(), name.line});
        } else {
            if (depth >= kMaxNesting)
                throw SyntaxError(name.line, "blocks are nested deeper than " + std::to_string(kMaxNesting) + " levels");
            Block b;
            b.type = name.text;
            b.begin = name.begin;
            b.line = name.line;
            while (cur().kind == Token::String || cur().kind == Token::Ident) {
                if (cur().kind == Token::Ident) {
                    b.labels.push_back(cur().text);
                } else {
                    const auto label = literalString(std::vector<Token>{cur()});
                    if (!label) fail("a block label must be a plain string");
                    b.labels.push_back(*label);
                }
                advance();
            }
            if (!isPunct(cur(), "{")) fail("expected '=' or a block's '{'");
            advance();
            if (cur().kind == Token::Newline) {
                Body inner = items(true, depth + 1);
                b.attributes = std::move(inner.attributes);
                b.blocks = std::move(inner.blocks);
            } else if (!isPunct(cur(), "}")) {
                // A one-line block: at most one attribute.
                Body inner;
                item(inner, false, depth + 1);
                if (!inner.blocks.empty()) fail("a one-line block holds one attribute at most");
                b.attributes = std::move(inner.attributes);
            }
            if (!isPunct(cur(), "}")) fail("expected the block's '}'");
            b.end = cur().end;
            advance();
            body.blocks.push_back(std::move(b));
        }
        if (!multiLine) return;
        if (cur().kind == Token::Newline) {
            advance();
        } else if (cur().kind != Token::End && !isPunct(cur(), "}")) {
            fail("expected a line end");
        }
    }

    // An expression: up to a line end or a "}" outside any bracket. Only its range is kept.
    Expression expression() {
        std::string open;  // the closing brackets awaited, innermost last
        size_t begin = 0, end = 0, line = 0;
        bool any = false;
        for (;; advance()) {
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
            if (!any) {
                begin = t.begin;
                line = t.line;
                any = true;
            }
            end = t.end;
        }
        if (!open.empty()) fail("a bracket is not closed");
        if (!any) fail("expected an expression");
        return Expression(text_, begin, end, line);
    }
};

// The tokens of an expression's range, line ends left out.
class ExpressionTokens {
public:
    ExpressionTokens(const std::string& text, size_t begin, size_t end, size_t line)
        : lex_(std::string_view(text).substr(0, end), begin, line) {}
    // The next token; End after the last.
    Token next() {
        Token t = lex_.next();
        while (t.kind == Token::Newline) t = lex_.next();
        return t;
    }

private:
    Lexer lex_;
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

Body parse(std::string_view text) { return Parser(std::make_shared<const std::string>(text)).file(); }

std::vector<Token> Expression::tokens() const {
    std::vector<Token> out;
    ExpressionTokens read(*text_, begin_, end_, line_);
    for (Token t = read.next(); t.kind != Token::End; t = read.next()) out.push_back(std::move(t));
    return out;
}

size_t Expression::size() const {
    size_t n = 0;
    ExpressionTokens read(*text_, begin_, end_, line_);
    for (Token t = read.next(); t.kind != Token::End; t = read.next()) ++n;
    return n;
}

Token Expression::front() const {
    if (empty()) throw std::logic_error("an empty expression has no first token");
    return ExpressionTokens(*text_, begin_, end_, line_).next();
}

Token Expression::back() const {
    if (empty()) throw std::logic_error("an empty expression has no last token");
    ExpressionTokens read(*text_, begin_, end_, line_);
    Token last = read.next();
    for (Token t = read.next(); t.kind != Token::End; t = read.next()) last = std::move(t);
    return last;
}

std::optional<std::string> literalString(const Expression& expression) {
    ExpressionTokens read(*expression.text_, expression.begin_, expression.end_, expression.line_);
    Token first = read.next();
    if (first.kind != Token::String || read.next().kind != Token::End) return std::nullopt;
    return literalString(std::vector<Token>{std::move(first)});
}

std::optional<std::vector<std::string>> traversal(const Expression& expression) {
    // Read only as far as it takes to tell: a long expression is rarely a traversal.
    std::vector<Token> tokens;
    ExpressionTokens read(*expression.text_, expression.begin_, expression.end_, expression.line_);
    for (Token t = read.next(); t.kind != Token::End; t = read.next()) {
        if (tokens.size() % 2 == 0 ? t.kind != Token::Ident : !isPunct(t, ".")) return std::nullopt;
        tokens.push_back(std::move(t));
    }
    return traversal(tokens);
}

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
