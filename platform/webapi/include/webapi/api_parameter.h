// One parameter of a web API request, as the parameter readers of
// APIRequest give it to a handler.
#pragma once

#include <utility>

namespace KEST {

template <typename T>
class APIParameter {
public:
    APIParameter() = default;
    APIParameter(T value, bool present, bool invalid)
        : value_(std::move(value)), present_(present), invalid_(invalid) {}

    // True when a required parameter is missing, or a given one has the wrong
    // type or was refused by its validator.
    bool IsInvalid() const { return invalid_; }
    // True when the request carried the parameter (with any type).
    bool IsSet() const { return present_; }
    // The value; the type's default when absent or of the wrong type.
    const T &Get() const { return value_; }

private:
    T value_{};
    bool present_ = false;
    bool invalid_ = false;
};

}  // namespace KEST
