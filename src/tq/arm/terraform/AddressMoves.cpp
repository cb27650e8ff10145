#include "tq/arm/terraform/AddressMoves.h"

#include <regex>

#include "tq/arm/terraform/ImportScripts.h"
#include "tq/arm/terraform/TfText.h"
#include "tq/core/Shell.h"

namespace tq::arm::tf {

namespace fs = std::filesystem;

std::set<std::string> declaredLabels(const fs::path& folder, const std::string& type) {
    static const std::regex block("resource[ \\t]+\"([^\"]+)\"[ \\t]+\"([^\"]+)\"");
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".tf") continue;
        const std::string text = readFile(entry.path());
        for (auto it = std::sregex_iterator(text.begin(), text.end(), block); it != std::sregex_iterator(); ++it) {
            if ((*it)[1] == type) out.insert((*it)[2]);
        }
    }
    return out;
}

EarlierFate earlierFate(const EarlierAddress& a, const std::map<std::string, int>& earlierOwners,
                        const std::set<std::string>& declared) {
    // Declared first: that resource's own import line and prevent_destroy look after the address.
    if (declared.count(a.earlier) != 0) return EarlierFate::Declared;
    const auto owners = earlierOwners.find(a.earlier);
    if (owners != earlierOwners.end() && owners->second > 1) return EarlierFate::Ambiguous;
    return EarlierFate::Moved;
}

std::string movedBlock(const EarlierAddress& a) {
    return "moved {\n  from = " + a.type + "." + a.earlier + "\n  to   = " + a.type + "." + a.label + "\n}\n";
}

std::string earlierImportLines(const EarlierAddress& a, EarlierFate fate) {
    const std::string now = a.type + "." + a.label;
    const std::string before = a.type + "." + a.earlier;
    const std::string n = shellQuote(now), b = shellQuote(before);
    switch (fate) {
        case EarlierFate::Moved:
            return "in_state " + n + " || if in_state " + b + "; then terraform state mv " + b + " " + n +
                   "; else terraform import " + n + " " + shellQuote(a.id) + "; fi\n";
        case EarlierFate::Ambiguous: {
            const std::string message = before + " is in the state, and earlier releases gave that address to more than "
                                        "one resource: move it by hand to the address of the one it holds "
                                        "(terraform state show, terraform state mv), then run this script again";
            return "in_state " + n + " || ! in_state " + b + " || { echo " + shellQuote(message) + " >&2; exit 1; }\n" +
                   script::importLine(now, a.id);
        }
        case EarlierFate::Declared:
            break;
    }
    return script::importLine(now, a.id);
}

}  // namespace tq::arm::tf
