#pragma once
// Reading HCL text back: the structure of a configuration file (its attributes and blocks,
// with their labels) in any layout Terraform accepts: comments of the three kinds, CRLF line
// ends, blanks or none around "=", attributes in any order, one-line blocks, heredocs.
// Expressions are kept as their text; the helpers below read the two simple forms the programs
// need (a literal string, an address). What is not HCL is a SyntaxError.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tq::hcl {

class SyntaxError : public std::runtime_error {
public:
    SyntaxError(size_t line, const std::string& what)
        : std::runtime_error("line " + std::to_string(line) + ": " + what), line_(line) {}
    size_t line() const { return line_; }

private:
    size_t line_;
};

struct Token {
    enum Kind { Ident, Number, String, Heredoc, Punct, Newline, End };
    Kind kind;
    std::string text;  // as written; a string with its quotes
    size_t line;
    size_t begin, end;  // byte range in the text
};

// Blocks inside blocks, and template sequences inside strings inside sequences, deeper than
// this are refused: real configuration stays far below it, and the reader must not run out of
// stack on a file made to be deep.
inline constexpr size_t kMaxNesting = 256;

// An expression as written: its byte range in the parsed text, whose copy it shares. Its tokens
// (line ends left out) are read again from the text when asked for, so that a large expression
// costs its text and no more.
class Expression {
public:
    Expression(std::shared_ptr<const std::string> text, size_t begin, size_t end, size_t line)
        : text_(std::move(text)), begin_(begin), end_(end), line_(line) {}

    std::vector<Token> tokens() const;
    size_t size() const;
    bool empty() const { return begin_ == end_; }
    Token front() const;
    Token back() const;
    // The text from its first token to the end of its last.
    std::string_view text() const { return std::string_view(*text_).substr(begin_, end_ - begin_); }
    size_t line() const { return line_; }

private:
    friend std::optional<std::string> literalString(const Expression& expression);
    friend std::optional<std::vector<std::string>> traversal(const Expression& expression);
    std::shared_ptr<const std::string> text_;
    size_t begin_, end_, line_;
};

struct Attribute {
    std::string name;
    Expression value;  // the expression, up to its line end
    size_t line;
};

struct Block {
    std::string type;
    std::vector<std::string> labels;  // unquoted
    std::vector<Attribute> attributes;
    std::vector<Block> blocks;
    size_t begin = 0, end = 0;  // byte range of the block in the text, its last "}" included
    size_t line = 0;

    const Attribute* attribute(std::string_view name) const;
};

struct Body {
    std::vector<Attribute> attributes;
    std::vector<Block> blocks;
};

// The file's top-level body. Throws SyntaxError, also for nesting deeper than kMaxNesting. The
// body keeps one copy of the text for its expressions.
Body parse(std::string_view text);

// The text of an expression that is one quoted string without interpolation; nullopt for any
// other expression.
std::optional<std::string> literalString(const std::vector<Token>& expression);
std::optional<std::string> literalString(const Expression& expression);

// The parts of an expression that is a plain traversal (`data.x.y.name`, `azurerm_subnet.a`):
// its names in order; nullopt for any other expression, an index or a call among them.
std::optional<std::vector<std::string>> traversal(const std::vector<Token>& expression);
std::optional<std::vector<std::string>> traversal(const Expression& expression);

}  // namespace tq::hcl
