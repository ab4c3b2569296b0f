#include "json_ext.h"

#include <exception>
#include <memory>
#include <sstream>

namespace JsonExt {

namespace {

// Deeper nesting than any document of this system; the parser throws past
// its limit, which is caught below, and a shallow limit keeps its recursion
// (and that of copying and freeing the value) far from the stack's end.
const int kMaxDepth = 128;

// Making a reader costs more than parsing a small document, and a list
// parses one per record: each thread keeps one. A reader starts every parse
// afresh, also after one that threw.
Json::CharReader &reader() {
    thread_local const std::unique_ptr<Json::CharReader> reader([] {
        Json::CharReaderBuilder builder;
        builder["collectComments"] = false;
        builder["stackLimit"] = kMaxDepth;
        return builder.newCharReader();
    }());
    return *reader;
}

}  // namespace

std::string toString(const Json::Value &value) {
    // As with the reader, making a writer costs more than writing a small
    // value, and log lines write one per request: each thread keeps one.
    thread_local const std::unique_ptr<Json::StreamWriter> writer([] {
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "";
        builder["emitUTF8"] = true;
        return builder.newStreamWriter();
    }());
    std::ostringstream out;
    writer->write(value, &out);
    return out.str();
}

bool fromString(const std::string &text, Json::Value &out) {
    out = Json::Value();
    if (text.size() > kMaxTextBytes) return false;
    // Text from outside must never end the process: the parser throws on
    // nesting past its limit and may run out of memory.
    try {
        std::string errors;
        Json::Value parsed;
        if (!reader().parse(text.data(), text.data() + text.size(), &parsed, &errors)) return false;
        out.swap(parsed);
        return true;
    } catch (...) {
        out = Json::Value();
        return false;
    }
}

namespace {

const Json::Value *member(const Json::Value &object, const char *key) {
    if (key == nullptr || !object.isObject()) return nullptr;
    return object.find(key, key + std::char_traits<char>::length(key));
}

}  // namespace

bool getString(const Json::Value &object, const char *key, std::string &out) {
    const Json::Value *v = member(object, key);
    if (v == nullptr || !v->isString()) return false;
    out = v->asString();
    return true;
}

bool getInt(const Json::Value &object, const char *key, int &out) {
    const Json::Value *v = member(object, key);
    if (v == nullptr || !v->isInt() || v->isBool()) return false;
    out = v->asInt();
    return true;
}

bool getInt64(const Json::Value &object, const char *key, int64_t &out) {
    const Json::Value *v = member(object, key);
    if (v == nullptr || !v->isInt64() || v->isBool()) return false;
    out = v->asInt64();
    return true;
}

bool getUInt64(const Json::Value &object, const char *key, uint64_t &out) {
    const Json::Value *v = member(object, key);
    if (v == nullptr || !v->isUInt64() || v->isBool()) return false;
    out = v->asUInt64();
    return true;
}

bool getBool(const Json::Value &object, const char *key, bool &out) {
    const Json::Value *v = member(object, key);
    if (v == nullptr || !v->isBool()) return false;
    out = v->asBool();
    return true;
}

bool getObject(const Json::Value &object, const char *key, Json::Value &out) {
    const Json::Value *v = member(object, key);
    if (v == nullptr || !v->isObject()) return false;
    out = *v;
    return true;
}

bool getArray(const Json::Value &object, const char *key, Json::Value &out) {
    const Json::Value *v = member(object, key);
    if (v == nullptr || !v->isArray()) return false;
    out = *v;
    return true;
}

}  // namespace JsonExt
