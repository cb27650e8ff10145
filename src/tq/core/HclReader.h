#pragma once
// Reading HCL text back: the structure of a configuration file (its attributes and blocks,
// with their labels) in any layout Terraform accepts: comments of the three kinds, CRLF line
// ends, blanks or none around "=", attributes in any order, one-line blocks, heredocs.
// Expressions are kept as their tokens; the helpers below read the two simple forms the
// programs need (a literal string, an address). What is not HCL is a SyntaxError.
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

struct Attribute {
    std::string name;
    std::vector<Token> value;  // the expression's tokens, without line ends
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

// The file's top-level body. Throws SyntaxError.
Body parse(std::string_view text);

// The text of an expression that is one quoted string without interpolation; nullopt for any
// other expression.
std::optional<std::string> literalString(const std::vector<Token>& expression);

// The parts of an expression that is a plain traversal (`data.x.y.name`, `azurerm_subnet.a`):
// its names in order; nullopt for any other expression, an index or a call among them.
std::optional<std::vector<std::string>> traversal(const std::vector<Token>& expression);

}  // namespace tq::hcl
