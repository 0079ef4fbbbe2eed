#pragma once
// A simulated device with the display-panel node, its driver model fresh, and the log.

#include <device/test_root.h>
#include <display_driver/DisplayDriver.h>
#include <log/log_capture.h>

#include <string>

struct PanelDevice {
    device::TestRoot root{/*withTree=*/true};
    nuvex::log::LogCapture log{false};
    PanelDevice() { display_driver::reset(); }

    size_t count(const std::string& text) const {
        size_t n = 0;
        for (const auto& e : log.entries()) n += e.message.find(text) != std::string::npos;
        return n;
    }
    // The last request the driver received.
    display_driver::Request last() const {
        auto all = display_driver::requests();
        return all.empty() ? display_driver::Request{} : all.back();
    }
};
