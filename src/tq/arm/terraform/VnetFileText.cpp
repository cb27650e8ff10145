/*
 * Finds the switch_traffic attributes in a VNet file's module blocks and the resource blocks it
 * declares, and edits them by byte range. readVnetFile parses the text after any byte-order mark,
 * then adds the mark's length back to every offset so the offsets index the raw bytes.
 * plainSwitchMark accepts exactly one mark with a plainly boolean value, or says why it cannot.
 * withSwitchMark and withEdits then splice new bytes in at those offsets. placedBlocks widens each
 * wanted resource block to its line end and one blank line before it, so that removing it takes
 * out what an append added.
 */
#include "tq/arm/terraform/VnetFileText.h"

#include <algorithm>

#include "tq/core/HclReader.h"
#include "tq/core/TerraformFolder.h"

namespace tq::arm::tf {

namespace {

bool isPunctToken(const hcl::Token& t, std::string_view text) { return t.kind == hcl::Token::Punct && t.text == text; }

// The expression without brackets around all of it: `(true)` is true to Terraform.
std::vector<hcl::Token> withoutOuterParentheses(std::vector<hcl::Token> tokens) {
    // The loop strips one pair per round, so ((true)) becomes true; with fewer than three tokens,
    // "()" stays as it is.
    while (tokens.size() >= 3 && isPunctToken(tokens.front(), "(") && isPunctToken(tokens.back(), ")")) {
        // The first bracket has to close at the last token, not before: `(a) || (b)` stays.
        int depth = 0;
        bool closesAtEnd = true;
        for (size_t i = 0; i + 1 < tokens.size(); ++i) {
            if (isPunctToken(tokens[i], "(")) ++depth;
            // The scan stops before the last token. In ( a ) || ( b ), depth returns to 0 at the
            // first ")", so the brackets are kept.
            if (isPunctToken(tokens[i], ")") && --depth == 0) closesAtEnd = false;
        }
        if (!closesAtEnd) break;
        tokens = std::vector<hcl::Token>(tokens.begin() + 1, tokens.end() - 1);
    }
    return tokens;
}

// The value of a bool input as Terraform converts it: the literals, and the strings it takes
// for a bool.
std::optional<bool> plainBool(const std::vector<hcl::Token>& expression) {
    const std::vector<hcl::Token> tokens = withoutOuterParentheses(expression);
    // More than one token left, as in !false or var.x, is not a plain value.
    if (tokens.size() != 1) return std::nullopt;
    if (tokens.front().kind == hcl::Token::Ident) {
        if (tokens.front().text == "true") return true;
        if (tokens.front().text == "false") return false;
        return std::nullopt;
    }
    // A quoted "true" or "1" gives true and "false" or "0" gives false; any other text, such as
    // "yes", gives nullopt.
    const std::optional<std::string> text = hcl::literalString(tokens);
    if (text == "true" || text == "1") return true;
    if (text == "false" || text == "0") return false;
    return std::nullopt;
}

// The length is the difference in sizes: 3 for a UTF-8 byte-order mark, 0 without one.
size_t byteOrderMarkLength(std::string_view bytes) { return bytes.size() - tffolder::withoutByteOrderMark(bytes).size(); }

std::string lineList(const std::vector<SwitchMark>& marks) {
    std::string out;
    for (size_t i = 0; i < marks.size(); ++i) out += (i == 0 ? "" : i + 1 < marks.size() ? ", " : " and ") + std::to_string(marks[i].line);
    return out;
}

}  // namespace

VnetFileReading readVnetFile(std::string_view bytes) {
    VnetFileReading out;
    const size_t shift = byteOrderMarkLength(bytes);
    const std::string_view text = bytes.substr(shift);
    hcl::Body body;
    try {
        body = hcl::parse(text);
    } catch (const hcl::SyntaxError& e) {
        // On a syntax error only problem is set; modules and marks stay empty.
        out.problem = e.what();
        return out;
    }
    for (const hcl::Block& block : body.blocks) {
        if (block.type != "module") continue;
        // An unlabeled module is kept with an empty label, so it still counts as a module.
        out.modules.emplace_back(block.labels.empty() ? std::string() : block.labels.front(), block.line);
        for (const hcl::Attribute& a : block.attributes) {
            if (a.name != "switch_traffic") continue;
            SwitchMark mark;
            mark.value = plainBool(a.value.tokens());
            // The range runs from the first to the last token of the value, so replacing it leaves
            // "switch_traffic =" and any comment after it untouched.
            mark.begin = shift + a.value.front().begin;
            mark.end = shift + a.value.back().end;
            mark.line = a.line;
            // The value is kept as spelt for messages, e.g. switch_traffic = ("1").
            mark.written = "switch_traffic = " + std::string(bytes.substr(mark.begin, mark.end - mark.begin));
            out.marks.push_back(std::move(mark));
        }
    }
    return out;
}

std::optional<SwitchMark> plainSwitchMark(const VnetFileReading& reading, std::string* why) {
    std::string problem;
    // The checks run in order: parse problem, no mark, several marks, value not plain. The first
    // one that applies is the one reported.
    if (!reading.problem.empty()) {
        problem = "cannot be read as HCL (" + reading.problem + ")";
    } else if (reading.marks.empty()) {
        if (reading.modules.empty()) {
            problem = "declares no module block";
        } else {
            const auto& [label, line] = reading.modules.front();
            problem = "has no switch_traffic attribute in module \"" + label + "\" (line " + std::to_string(line) + ")";
        }
    } else if (reading.marks.size() > 1) {
        problem = "sets switch_traffic more than once (lines " + lineList(reading.marks) + ")";
    } else if (!reading.marks.front().value) {
        problem = "sets '" + reading.marks.front().written + "' at line " + std::to_string(reading.marks.front().line) +
                  ", which is not plainly true or false";
    } else {
        // This is the only result that carries a mark: exactly one, with a known value, so callers
        // may dereference mark->value.
        return reading.marks.front();
    }
    if (why) *why = problem;
    return std::nullopt;
}

bool marksSwitched(const VnetFileReading& reading) {
    // nullopt == true is false. Unlike plainSwitchMark, any one true mark counts even when the
    // file has several.
    return std::any_of(reading.marks.begin(), reading.marks.end(), [](const SwitchMark& m) { return m.value == true; });
}

std::optional<std::string> withSwitchMark(const std::string& bytes, bool on, std::string* why) {
    const std::optional<SwitchMark> mark = plainSwitchMark(readVnetFile(bytes), why);
    if (!mark) return std::nullopt;
    // A mark that already says so stays as it is spelt.
    if (*mark->value == on) return bytes;
    // Only the value's bytes change: switch_traffic = "1" with on false becomes switch_traffic =
    // false.
    return withEdits(bytes, {}, &*mark, on ? "true" : "false");
}

std::string describe(const ResourceAddress& address) {
    return "resource \"" + address.type + "\" \"" + address.name + "\"";
}

std::optional<std::vector<ResourceAddress>> resourceBlocks(std::string_view text) {
    hcl::Body body;
    try {
        body = hcl::parse(tffolder::withoutByteOrderMark(text));
    } catch (const hcl::SyntaxError&) {
        return std::nullopt;
    }
    std::vector<ResourceAddress> out;
    for (const hcl::Block& block : body.blocks) {
        // Only blocks with exactly two labels (type and name) count as resources.
        if (block.type == "resource" && block.labels.size() == 2) out.push_back({block.labels[0], block.labels[1]});
    }
    return out;
}

std::optional<std::vector<PlacedBlock>> placedBlocks(const std::string& bytes, const std::vector<ResourceAddress>& wanted) {
    const size_t shift = byteOrderMarkLength(bytes);
    hcl::Body body;
    try {
        body = hcl::parse(std::string_view(bytes).substr(shift));
    } catch (const hcl::SyntaxError&) {
        return std::nullopt;
    }
    std::vector<PlacedBlock> out;
    for (const hcl::Block& block : body.blocks) {
        if (block.type != "resource" || block.labels.size() != 2) continue;
        const ResourceAddress address{block.labels[0], block.labels[1]};
        // An empty wanted list gives an empty result, not every block.
        if (std::find(wanted.begin(), wanted.end(), address) == wanted.end()) continue;
        PlacedBlock placed{address, block.line, shift + block.begin, shift + block.end};
        // The line end after the block, and the blank line that the append put before it.
        if (bytes.compare(placed.end, 2, "\r\n") == 0) placed.end += 2;
        else if (bytes.compare(placed.end, 1, "\n") == 0) placed.end += 1;
        // For example, an append of "\nresource … }\n" after text ending in "\n": begin moves back
        // one byte and end moves past the closing "\n", so removal takes exactly the appended
        // bytes. The shift + 4 bound keeps the look-back out of the byte-order mark.
        if (placed.begin >= shift + 4 && bytes.compare(placed.begin - 4, 4, "\r\n\r\n") == 0) placed.begin -= 2;
        else if (placed.begin >= shift + 2 && bytes.compare(placed.begin - 2, 2, "\n\n") == 0) placed.begin -= 1;
        out.push_back(placed);
    }
    return out;
}

std::string withEdits(const std::string& bytes, const std::vector<PlacedBlock>& removed, const SwitchMark* mark,
                      const std::string& markValue) {
    struct Edit {
        size_t begin, end;
        std::string text;
    };
    std::vector<Edit> edits;
    for (const PlacedBlock& b : removed) edits.push_back({b.begin, b.end, ""});
    if (mark) edits.push_back({mark->begin, mark->end, markValue});
    // From the end backwards, so that each range still stands where it was read.
    std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.begin > b.begin; });
    std::string out = bytes;
    for (const Edit& e : edits) out.replace(e.begin, e.end - e.begin, e.text);
    return out;
}

}  // namespace tq::arm::tf
