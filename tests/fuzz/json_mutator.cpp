#include "json_mutator.h"

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "json_ext.h"
#include "sections.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t *data, size_t size, size_t maxSize);

namespace TidewellFuzz {

namespace {

// Every value of the tree, the root included.
void collect(Json::Value &value, std::vector<Json::Value *> &out) {
    out.push_back(&value);
    if (value.isObject()) {
        for (const std::string &name : value.getMemberNames()) collect(value[name], out);
    } else if (value.isArray()) {
        for (Json::ArrayIndex i = 0; i < value.size(); ++i) collect(value[i], out);
    }
}

Json::Value otherValue(std::mt19937 &random) {
    switch (random() % 8) {
        case 0:
            return Json::Value(Json::objectValue);
        case 1:
            return Json::Value(Json::arrayValue);
        case 2:
            return Json::Value(static_cast<Json::Int64>(random()) - Json::Int64(1) * (1 << 30) * 2);
        case 3:
            return Json::Value("");
        case 4:
            return Json::Value(true);
        case 5:
            return Json::Value(1e300);
        case 6: {
            // Wrapped by swapping, not copying: copies of the growing
            // nesting would cost more than the input's run.
            Json::Value deep(Json::arrayValue);
            for (int i = 0; i < 64; ++i) {
                Json::Value outer(Json::arrayValue);
                outer.append(Json::Value());
                outer[0].swap(deep);
                deep.swap(outer);
            }
            return deep;
        }
        default:
            return Json::Value();
    }
}

// One edit of a string's text where readers split or check it: its last
// character dropped, a separator appended, or the text cut short. Byte
// mutations of the whole input rarely hit the end of one given string.
std::string editedText(std::string text, std::mt19937 &random) {
    static const char kSeparators[] = "=/. %:\\,";
    switch (random() % 3) {
        case 0:
            if (!text.empty()) text.pop_back();
            break;
        case 1:
            text += kSeparators[random() % (sizeof(kSeparators) - 1)];
            break;
        default:
            text.resize(text.empty() ? 0 : random() % text.size());
    }
    return text;
}

// body as JSON with one value of another type, or one string's text edited;
// false when it is no JSON.
bool changeType(std::string &body, std::mt19937 &random) {
    Json::Value value;
    if (!JsonExt::fromString(body, value)) return false;
    std::vector<Json::Value *> values;
    collect(value, values);
    Json::Value &picked = *values[random() % values.size()];
    if (picked.isString() && random() % 2 == 0)
        picked = editedText(picked.asString(), random);
    else
        picked = otherValue(random);
    body = JsonExt::toString(value);
    return true;
}

}  // namespace

size_t mutateHttpJson(uint8_t *data, size_t size, size_t maxSize, unsigned seed) {
    std::mt19937 random(seed);
    if (random() % 2 == 0) return LLVMFuzzerMutate(data, size, maxSize);
    std::string text(reinterpret_cast<const char *>(data), size);
    const std::string field = "Content-Length: ";
    size_t head = text.find("\r\n\r\n"), at = text.find(field);
    if (head == std::string::npos || at == std::string::npos || at > head)
        return LLVMFuzzerMutate(data, size, maxSize);
    size_t digits = at + field.size(), end = text.find("\r\n", digits);
    size_t length = strtoul(text.c_str() + digits, nullptr, 10);
    size_t start = head + 4;
    std::string body = text.substr(start, length);
    if (!changeType(body, random)) return LLVMFuzzerMutate(data, size, maxSize);
    std::string out = text.substr(0, digits) + std::to_string(body.size()) +
                      text.substr(end, start - end) + body +
                      text.substr(std::min(text.size(), start + length));
    if (out.size() > maxSize) return LLVMFuzzerMutate(data, size, maxSize);
    memcpy(data, out.data(), out.size());
    return out.size();
}

size_t mutateSectionJson(uint8_t *data, size_t size, size_t maxSize, unsigned seed) {
    std::mt19937 random(seed);
    if (random() % 2 == 0) return LLVMFuzzerMutate(data, size, maxSize);
    const std::string text(reinterpret_cast<const char *>(data), size);
    const std::string lead = leadingText(data, size);
    std::string out = lead;
    bool changed = false;
    auto sections = splitSections(data, size);
    // One section, picked at random, gets the change.
    size_t pick = sections.empty() ? 0 : random() % sections.size(), at = 0;
    for (auto &section : sections) {
        std::string body = section.second;
        if (at++ == pick && changeType(body, random)) {
            body += "\n";
            changed = true;
        }
        if (!out.empty() && out.back() != '\n') out += '\n';
        out += "=== " + section.first + "\n" + body;
    }
    if (!changed || out.size() > maxSize) return LLVMFuzzerMutate(data, size, maxSize);
    memcpy(data, out.data(), out.size());
    return out.size();
}

}  // namespace TidewellFuzz
