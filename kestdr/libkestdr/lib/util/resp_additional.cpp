/*
 * Picks a response's additional object: the envelope's if it is an object, otherwise the data's,
 * otherwise a null value.
 */
#include "kestdr/utils.h"

namespace KestDR {
namespace Utils {

Json::Value GetRespAdditional(const KestDRCore::Response &response) {
    const Json::Value envelope = response.getAdditional();
    if (envelope.isObject()) return envelope;
    const Json::Value inData = response.getDataField("additional");
    return inData.isObject() ? inData : Json::Value();
}

}  // namespace Utils
}  // namespace KestDR
