#include "field_mutator.h"

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "sections.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t *data, size_t size, size_t maxSize);

namespace TidewellFuzz {

namespace {

std::vector<std::string> split(const std::string &text, char separator) {
    std::vector<std::string> parts;
    size_t at = 0;
    for (size_t end; (end = text.find(separator, at)) != std::string::npos; at = end + 1)
        parts.push_back(text.substr(at, end - at));
    parts.push_back(text.substr(at));
    return parts;
}

std::string join(const std::vector<std::string> &parts, char separator) {
    std::string text;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) text += separator;
        text += parts[i];
    }
    return text;
}

// The fuzzer's own mutation of a short text, dictionary words included.
std::string mutated(std::string text) {
    if (text.empty()) text = "=";
    const size_t size = text.size();
    text.resize(size + 32);
    text.resize(LLVMFuzzerMutate(reinterpret_cast<uint8_t *>(&text[0]), size, text.size()));
    return text;
}

// One change to a list of items: the items of a field (','), the fields of a
// line (' ') or the lines of a section ('\n').
void changeList(std::vector<std::string> &items, std::mt19937 &random) {
    const size_t at = random() % items.size();
    switch (random() % 6) {
        case 0:
            if (items.size() > 1) items.erase(items.begin() + at);
            break;
        case 1:
            items.insert(items.begin() + random() % (items.size() + 1), items[at]);
            break;
        case 2: {
            std::string moved = items[at];
            items.erase(items.begin() + at);
            items.push_back(moved);
            break;
        }
        case 3:
            // The item picked becomes the last.
            items.resize(at + 1);
            break;
        case 4: {
            // A value keeps its name: "name=" stays, what follows changes.
            size_t equals = items[at].find('=');
            size_t keep = equals == std::string::npos ? 0 : equals + 1;
            items[at] = items[at].substr(0, keep) + mutated(items[at].substr(keep));
            break;
        }
        default:
            items[at] = mutated(items[at]);
    }
}

// Where there are any, one of the parts that hold a list.
size_t pickList(const std::vector<std::string> &parts, std::mt19937 &random) {
    std::vector<size_t> lists;
    for (size_t i = 0; i < parts.size(); ++i)
        if (parts[i].find(',') != std::string::npos) lists.push_back(i);
    return lists.empty() ? random() % parts.size() : lists[random() % lists.size()];
}

// The lines of a section, the fields of one line, or (half the time) the
// items of a field of one line change; the levels above keep their other
// parts.
std::string changeSection(const std::string &body, std::mt19937 &random) {
    std::vector<std::string> lines = split(body, '\n');
    const unsigned level = random() % 4;
    if (level == 0) {
        changeList(lines, random);
        return join(lines, '\n');
    }
    std::string &line = lines[pickList(lines, random)];
    std::vector<std::string> fields = split(line, ' ');
    if (level == 1) {
        changeList(fields, random);
    } else {
        std::string &field = fields[pickList(fields, random)];
        std::vector<std::string> items = split(field, ',');
        changeList(items, random);
        field = join(items, ',');
    }
    line = join(fields, ' ');
    return join(lines, '\n');
}

}  // namespace

size_t mutateSectionFields(uint8_t *data, size_t size, size_t maxSize, unsigned seed) {
    std::mt19937 random(seed);
    if (random() % 2 == 0) return LLVMFuzzerMutate(data, size, maxSize);
    auto sections = splitSections(data, size);
    if (sections.empty()) return LLVMFuzzerMutate(data, size, maxSize);
    std::string out = leadingText(data, size);
    size_t pick = random() % sections.size(), at = 0;
    for (const auto &section : sections) {
        const std::string body =
            at++ == pick ? changeSection(section.second, random) : section.second;
        if (!out.empty() && out.back() != '\n') out += '\n';
        out += "=== " + section.first + "\n" + body;
    }
    if (out.size() > maxSize) return LLVMFuzzerMutate(data, size, maxSize);
    memcpy(data, out.data(), out.size());
    return out.size();
}

}  // namespace TidewellFuzz
