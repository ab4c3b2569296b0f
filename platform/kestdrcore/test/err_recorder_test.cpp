/*
 * Checks that an error object carries the code alone until a code text or a message exists, with a
 * subclass supplying the text through a virtual lookup, and that a code turns into readable text
 * even when it is unknown.
 */
#include "kestdrcore/err_recorder.h"

#include <gtest/gtest.h>

#include "json_ext.h"
#include "kestdrcore/error.h"

namespace {

class Named : public KestDRCore::ErrRecorder {
public:
    virtual ~Named() {}
    std::string GetErrCodeStr(int code) const override {
        // An empty string stands for no text, so code 500 below gives an object without
        // err_code_str.
        return code == 7 ? "seven" : std::string();
    }
};

}  // namespace

TEST(ErrRecorder, ErrorObjectHoldsOnlyWhatIsSet) {
    KestDRCore::ErrRecorder fresh;
    EXPECT_EQ(R"({"err_code":0})", JsonExt::toString(fresh.GetErr()));

    Named n;
    n.SetErr(7, Json::Value("why"));
    EXPECT_EQ(R"({"err_code":7,"err_code_str":"seven","err_msg":"why"})",
              JsonExt::toString(n.GetErr()));

    n.SetErr(500);  // a new error replaces the message too
    EXPECT_EQ(R"({"err_code":500})", JsonExt::toString(n.GetErr()));
    EXPECT_TRUE(n.GetErrMsg().isNull());

    KestDRCore::ErrRecorder copy;
    copy = n;
    EXPECT_EQ(500, copy.GetErrCode());
}

TEST(ErrToString, KnownAndUnknownCodesGiveText) {
    EXPECT_EQ("connection unreachable", KestDRCore::ERR::ToString(500));
    EXPECT_EQ("unknown error 9999", KestDRCore::ERR::ToString(9999));
}
