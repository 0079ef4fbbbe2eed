// A client that includes only one interface's header can use the interfaces its methods name.

#include <vendor/nuvex/hardware/machinerytest/1.0/IShapes.h>

#include <gtest/gtest.h>

#include <type_traits>

namespace {

using ::vendor::nuvex::hardware::machinerytest::V1_0::IListener;
using ::vendor::nuvex::hardware::machinerytest::V1_0::IShapes;

TEST(GeneratedHeader, InterfacesNamedInSignaturesAreComplete) {
    static_assert(std::is_base_of_v<::android::hidl::base::V1_0::IBase, IListener>);
    auto relay = [](const ::android::sp<IShapes>& shapes) {
        return shapes->getListener([](const ::android::sp<IListener>& listener) {
            if (listener != nullptr) listener->onEvent(1).isOk();
        });
    };
    EXPECT_TRUE((std::is_invocable_v<decltype(relay), const ::android::sp<IShapes>&>));
}

}  // namespace
