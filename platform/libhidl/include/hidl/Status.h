/*
 * Makes a failed call hard to overlook: a result holding a failure stops the process if it is
 * destroyed or assigned over before its status was looked at. Status keeps the outcome as an
 * exception code, a platform error and a message; return_status adds a flag recording that the
 * outcome was examined, and Return<T> adds the value. Callers test isOk() before converting to the
 * value, because converting a failed result is fatal too. A move hands the duty to check to the
 * destination.
 */
#pragma once
// Transport status of a HIDL call, and Return<T>, which carries it with the call's value.

#include <stdint.h>
#include <utils/Errors.h>

#include <ostream>
#include <string>
#include <type_traits>
#include <utility>

namespace android {
namespace hardware {

class Status final {
  public:
    enum Exception : int32_t {
        EX_NONE = 0,
        EX_SECURITY = -1,
        EX_BAD_PARCELABLE = -2,
        EX_ILLEGAL_ARGUMENT = -3,
        EX_NULL_POINTER = -4,
        EX_ILLEGAL_STATE = -5,
        EX_NETWORK_MAIN_THREAD = -6,
        EX_UNSUPPORTED_OPERATION = -7,
        EX_HAS_REPLY_HEADER = -128,
        EX_TRANSACTION_FAILED = -129,
    };

    static Status ok() { return Status(); }
    static Status fromExceptionCode(int32_t exceptionCode);
    static Status fromExceptionCode(int32_t exceptionCode, const char* message);
    // OK stays OK; any other code becomes EX_TRANSACTION_FAILED carrying it.
    static Status fromStatusT(status_t status);

    Status() = default;

    void setException(int32_t exceptionCode, const char* message);
    void setFromStatusT(status_t status);

    bool isOk() const { return mException == EX_NONE; }
    int32_t exceptionCode() const { return mException; }
    // The platform status code of a failed transaction (EX_TRANSACTION_FAILED), else OK.
    status_t transactionError() const {
        return mException == EX_TRANSACTION_FAILED ? mErrorCode : OK;
    }
    // Points into mMessage, so it holds only while this Status lives unchanged.
    const char* exceptionMessage() const { return mMessage.c_str(); }

    std::string description() const;

  private:
    int32_t mException = EX_NONE;
    status_t mErrorCode = OK;
    std::string mMessage;
};

std::ostream& operator<<(std::ostream& stream, const Status& s);

namespace details {

[[noreturn]] void returnStatusFatal(const char* what, const Status& status);

class return_status {
  public:
    return_status() = default;
    // A failure starts out unchecked here even when the Status was taken from a result that had
    // been checked.
    return_status(const Status& s) : mStatus(s) {}  // NOLINT: implicit like the platform's
    return_status(const return_status&) = delete;
    return_status& operator=(const return_status&) = delete;
    // The default member values give an OK status first, so the check inside the assignment
    // passes.
    return_status(return_status&& other) noexcept { *this = std::move(other); }
    return_status& operator=(return_status&& other) noexcept {
        // Must precede the overwrite, or an unexamined failure held here would vanish silently.
        checkUnchecked();
        mStatus = std::move(other.mStatus);
        mCheckedStatus = other.mCheckedStatus;
        // Moving leaves the source's exception code in place (-129 stays -129), so without this
        // its destructor would stop the process.
        other.mCheckedStatus = true;
        return *this;
    }
    ~return_status() { checkUnchecked(); }

    bool isOk() const {
        mCheckedStatus = true;
        return mStatus.isOk();
    }
    // Leaves the flag alone, so code passing a result on can peek while its caller still has to
    // check.
    bool isOkUnchecked() const { return mStatus.isOk(); }
    // Counts as a check whatever the answer, so a different failure no longer stops the process
    // later.
    bool isDeadObject() const {
        mCheckedStatus = true;
        return mStatus.exceptionCode() == Status::EX_TRANSACTION_FAILED &&
               mStatus.transactionError() == DEAD_OBJECT;
    }
    // Stops the process when the call failed.
    void assertOk() const {
        mCheckedStatus = true;
        if (!mStatus.isOk()) returnStatusFatal("Failed HIDL call asserted to be OK: ", mStatus);
    }
    std::string description() const {
        mCheckedStatus = true;
        return mStatus.description();
    }
    const Status& status() const {
        mCheckedStatus = true;
        return mStatus;
    }

  protected:
    void onValueRetrieval() const {
        mCheckedStatus = true;
        if (!mStatus.isOk()) returnStatusFatal("Value taken from a failed HIDL call: ", mStatus);
    }

  private:
    void checkUnchecked() const {
        if (!mCheckedStatus && !mStatus.isOk()) {
            returnStatusFatal("HIDL call failed and its status was never checked: ", mStatus);
        }
    }

    Status mStatus;
    // Mutable because the const queries set it.
    mutable bool mCheckedStatus = false;
};

}  // namespace details

template <typename T>
class Return : public details::return_status {
  public:
    Return(T v) : details::return_status(), mVal(std::move(v)) {}   // NOLINT
    // T must be default constructible, as a failure still holds an mVal.
    Return(const Status& s) : details::return_status(s), mVal() {}  // NOLINT
    Return(Return&& other) noexcept = default;
    Return& operator=(Return&& other) noexcept = default;
    ~Return() = default;

    // The value when the call succeeded, otherwise the given default.
    T withDefault(T t) { return isOk() ? mVal : t; }

    // For Return<bool> this yields the call's answer, not its success.
    operator T() const {
        onValueRetrieval();
        return mVal;
    }

  private:
    T mVal;
};

template <>
class Return<void> : public details::return_status {
  public:
    Return() : details::return_status() {}
    Return(const Status& s) : details::return_status(s) {}  // NOLINT
    Return(Return&& other) noexcept = default;
    Return& operator=(Return&& other) noexcept = default;
    ~Return() = default;
};

inline Return<void> Void() { return Return<void>(); }

}  // namespace hardware
}  // namespace android
