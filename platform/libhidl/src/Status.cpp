// Builds status values holding an exception code, an error code and a message, and turns them into
// text. The factories start from a default status and go through one of two setters, each of which
// writes all three fields, so nothing of an earlier state is left behind. Printing reads the
// values back through the accessors, and the fatal path logs that same text as it aborts.
#define LOG_TAG "HidlStatus"

#include <hidl/Status.h>
#include <log/log.h>

#include <sstream>

namespace android {
namespace hardware {

namespace {

const char* exceptionName(int32_t code) {
    switch (code) {
        case Status::EX_NONE:
            return "EX_NONE";
        case Status::EX_SECURITY:
            return "EX_SECURITY";
        case Status::EX_BAD_PARCELABLE:
            return "EX_BAD_PARCELABLE";
        case Status::EX_ILLEGAL_ARGUMENT:
            return "EX_ILLEGAL_ARGUMENT";
        case Status::EX_NULL_POINTER:
            return "EX_NULL_POINTER";
        case Status::EX_ILLEGAL_STATE:
            return "EX_ILLEGAL_STATE";
        case Status::EX_NETWORK_MAIN_THREAD:
            return "EX_NETWORK_MAIN_THREAD";
        case Status::EX_UNSUPPORTED_OPERATION:
            return "EX_UNSUPPORTED_OPERATION";
        case Status::EX_HAS_REPLY_HEADER:
            return "EX_HAS_REPLY_HEADER";
        case Status::EX_TRANSACTION_FAILED:
            return "EX_TRANSACTION_FAILED";
        default:
            return "EX_UNKNOWN";
    }
}

}  // namespace

Status Status::fromExceptionCode(int32_t exceptionCode) {
    Status s;
    s.setException(exceptionCode, "");
    return s;
}

Status Status::fromExceptionCode(int32_t exceptionCode, const char* message) {
    Status s;
    s.setException(exceptionCode, message);
    return s;
}

Status Status::fromStatusT(status_t status) {
    Status s;
    s.setFromStatusT(status);
    return s;
}

void Status::setException(int32_t exceptionCode, const char* message) {
    mException = exceptionCode;
    // A caller that looks only at the error code still sees the failure: EX_SECURITY gives
    // UNKNOWN_ERROR, EX_NONE gives OK.
    mErrorCode = exceptionCode == EX_NONE ? OK : UNKNOWN_ERROR;
    // Null becomes the empty string, as a std::string must not be assigned from a null pointer.
    mMessage = message != nullptr ? message : "";
}

void Status::setFromStatusT(status_t status) {
    mException = status == OK ? EX_NONE : EX_TRANSACTION_FAILED;
    // The caller's error is kept unchanged, so DEAD_OBJECT stays distinguishable under
    // EX_TRANSACTION_FAILED.
    mErrorCode = status;
    mMessage.clear();
}

std::string Status::description() const {
    std::ostringstream out;
    out << *this;
    return out.str();
}

std::ostream& operator<<(std::ostream& stream, const Status& s) {
    if (s.exceptionCode() == Status::EX_NONE) {
        stream << "No error";
        return stream;
    }
    stream << "Status(" << s.exceptionCode() << ", " << exceptionName(s.exceptionCode()) << "): '";
    if (s.exceptionCode() == Status::EX_TRANSACTION_FAILED) {
        stream << "transaction error " << s.transactionError();
        // A status made by setFromStatusT has no message, so its text ends at the error number
        // without a dangling colon.
        if (s.exceptionMessage()[0] != '\0') stream << ": ";
    }
    stream << s.exceptionMessage() << "'";
    return stream;
}

namespace details {

void returnStatusFatal(const char* what, const Status& status) {
    // Nothing is put between the two strings, so what must bring its own separator.
    LOG_ALWAYS_FATAL("%s%s", what, status.description().c_str());
}

}  // namespace details

}  // namespace hardware
}  // namespace android
