#pragma once
// Writing HCL text: a line-at-a-time output and the escaping of quoted strings.
#include <string>
#include <string_view>
#include <vector>

namespace tq::hcl {

// Receives one complete line per call, line feed included. The Terraform writer adapts it to a
// file; models write their HCL through it.
class LineSink {
public:
    virtual ~LineSink() = default;
    virtual void write(const std::string& line) = 0;
};

// Keeps the lines in memory.
class LineCollector : public LineSink {
public:
    void write(const std::string& line) override { lines.push_back(line); }
    std::string text() const;
    std::vector<std::string> lines;
};

// The text escaped for use between double quotes in HCL: backslash, double quote, control
// characters, and the template openers "${" and "%{" (written "$${" and "%%{").
std::string escape(std::string_view text);
// escape() between double quotes.
std::string quote(std::string_view text);
// `n` blanks; none for n <= 0.
std::string indent(int n);

}  // namespace tq::hcl
