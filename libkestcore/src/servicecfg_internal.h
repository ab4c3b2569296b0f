// Tables and helpers shared by the service configuration sources.
#pragma once

#include <json-c/json.h>

namespace kestcore {

// Owns one json-c reference.
class JsonRef {
public:
    explicit JsonRef(json_object *obj = nullptr) : obj_(obj) {}
    ~JsonRef() { json_object_put(obj_); }
    JsonRef(const JsonRef &) = delete;
    JsonRef &operator=(const JsonRef &) = delete;
    json_object *get() const { return obj_; }
    explicit operator bool() const { return obj_ != nullptr; }
    void adopt(json_object *obj) {
        json_object_put(obj_);
        obj_ = obj;
    }
    json_object *release() {
        json_object *obj = obj_;
        obj_ = nullptr;
        return obj;
    }

private:
    json_object *obj_;
};

// Paths of the layers are built in buffers of this size.
constexpr int kServicePathSize = 4095;

// One key of a base file: its holder (null: the root), its JSON type, and
// whether a missing holder or key makes the file invalid.
struct ServiceRequiredKey {
    const char *key;
    const char *holder;
    json_type type;
    bool required;
};
extern const ServiceRequiredKey kServiceRequiredKeys[];
extern const int kServiceRequiredKeyCount;

// One config-info list: its id, key, holder (null: the root) and the layer
// that a write changes.
struct ServiceConfigInfo {
    int id;
    const char *key;
    const char *holder;
    int layer;
};
// The row of id, or null when id is not one of the table's.
const ServiceConfigInfo *serviceConfigInfoOf(int id);

// The object of the row's holder in root: root itself, the member, or null
// when the member is missing.
json_object *serviceConfigHolder(json_object *root, const char *holder);

}  // namespace kestcore
