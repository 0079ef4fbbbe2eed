// The table form on the test packages: every method shape, interfaces as arguments and results,
// handles, arrays, and an interface extending another package's.

#include <gtest/gtest.h>
#include <vendor/nuvex/hardware/machinerytest/1.0/Testing.h>
#include <vendor/nuvex/hardware/machinerytestext/1.0/Testing.h>
#include <vendor/nuvex/hardware/machinerytestver/1.2/Testing.h>

namespace {

using namespace hidl_package_testing;
using ::vendor::nuvex::hardware::machinerytest::V1_0::IListener;
using ::vendor::nuvex::hardware::machinerytest::V1_0::IShapes;
using ::vendor::nuvex::hardware::machinerytestext::V1_0::IJournal;
using ::vendor::nuvex::hardware::machinerytestext::V1_0::IShapesExt;

// Compares the generated description of each interface with values written out by hand: its
// descriptors and hashes, from the interface itself down to its bases, and its methods by number
// and name. The shared helpers of hidl_package_testing do the comparing, and also check record
// layouts. The last two tests go on to behaviour: calls through a loopback proxy into a default
// implementation, and result callbacks. This hash is shared because IShapes appears both alone and
// as the base of IShapesExt.
const std::string kShapesHash(64, '1');

TEST(PackageTable, EveryShapeOfMethod) {
    expectInterface<IShapes>({{"vendor.nuvex.hardware.machinerytest@1.0::IShapes"},
                              {kShapesHash},
                              {{1, "post"},
                               {2, "reset"},
                               {3, "level"},
                               {4, "setListener"},
                               {5, "describe"},
                               {6, "sendHandle"},
                               {7, "getListener"},
                               {8, "label"},
                               {9, "mixed"}}});
    expectInterface<IListener>({{"vendor.nuvex.hardware.machinerytest@1.0::IListener"},
                                {std::string(64, '2')},
                                {{1, "onEvent"}, {2, "notify"}}});
    // Each row gives name, size, alignment and field offsets. In Mixed, mask sits at 48 and wide
    // follows at 49; the size is rounded up to 56 to keep the alignment of 8. A changed offset
    // would break both sides' agreement on the record's memory.
    expectRecordLayouts(::vendor::nuvex::hardware::machinerytest::V1_0::hidl_testing::recordLayouts(),
                        {{"Leaf", 32, 8, {{"name", 0}, {"bytes", 16}}},
                         {"Branch", 56, 8, {{"leaves", 0}, {"digest", 16}, {"level", 48}}},
                         {"Buffer", 24, 8, {{"h", 0}, {"stamp", 16}}},
                         {"Mixed", 56, 8, {{"names", 0}, {"rows", 32}, {"mask", 48}, {"wide", 49}}}});
}

// An extension's table lists its own methods; the inherited ones are called all the same.
TEST(PackageTable, ExtensionAcrossPackages) {
    // Numbering goes on after the nine methods of IShapes, so the first one added here is 10.
    expectInterface<IShapesExt>({{"vendor.nuvex.hardware.machinerytestext@1.0::IShapesExt",
                                  "vendor.nuvex.hardware.machinerytest@1.0::IShapes"},
                                 {std::string(64, '0'), kShapesHash},
                                 {{10, "extra"}, {11, "poke"}}});
    // Described counts the inherited methods too: nine from IShapes and two of its own.
    EXPECT_EQ(11u, Described<IShapesExt>::methods().size());
}

TEST(PackageTable, OneInterfaceThroughThreeVersions) {
    using ::vendor::nuvex::hardware::machinerytestver::V1_2::IVersioned;
    const std::string package = "vendor.nuvex.hardware.machinerytestver";
    // Hashes pair with descriptors by position, newest version first. The numbers start at 1 here,
    // whereas the list of IShapesExt, whose base is in another package, starts at 10.
    expectInterface<IVersioned>(
        {{package + "@1.2::IVersioned", package + "@1.1::IVersioned", package + "@1.0::IVersioned"},
         {std::string(64, '5'), std::string(64, '4'), std::string(64, '3')},
         {{1, "first"}, {2, "second"}, {3, "third"}}});
}

// Methods named as a call log's operations are the interface's own; the default implementation
// keeps its log apart from them, and a test that overrides them still has it.
TEST(PackageTable, MethodsNamedAsTheDefaultImplementationsHelpers) {
    expectInterface<IJournal>({{"vendor.nuvex.hardware.machinerytestext@1.0::IJournal"},
                               {std::string(64, '6')},
                               {{1, "record"}, {2, "calls"}, {3, "clear"}, {4, "how"}}});

    using ::android::hardware::hidl_string;
    using ::android::hardware::Return;
    // Overrides record alone, so the other methods keep their default bodies.
    struct Journal : Described<IJournal>::Default {
        Return<uint32_t> record(const hidl_string& entry) override {
            // The override replaces the default body, so it must write its own log entry. Going
            // through _hidl_log matters: a bare record would name this very method.
            _hidl_log.record(("record " + std::string(entry)).c_str());
            return ++count;
        }
        uint32_t count = 0;
    };
    ::android::sp<Journal> impl = new Journal();
    ::android::sp<IJournal> proxy = ::android::hardware::details::loopbackProxy<IJournal>(impl);
    EXPECT_EQ(1u, static_cast<uint32_t>(proxy->record("a")));
    EXPECT_TRUE(proxy->clear().isOk());
    // The count is 2 because the default clear touches neither this struct's count nor the log, as
    // the next check shows.
    EXPECT_EQ(2u, static_cast<uint32_t>(proxy->record("b")));
    // The entries of the override and of the default clear share one log, in call order.
    EXPECT_EQ(impl->_hidl_log.calls(3),
              (std::vector<std::string>{"record a", "clear", "record b"}));
}

using PackageTableDeathTest = ::testing::Test;

// GoogleTest runs suites whose names end in DeathTest before the others.
TEST_F(PackageTableDeathTest, ResultCallbacksAnswerExactlyOnce) {
    expectCallbacksAnswerOnce<IShapesExt>();
}

}  // namespace
