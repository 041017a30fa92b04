#pragma once
// The host core's tests: a private home with the environment pointed at it,
// on top of the files, folders, waits and log shared by every layer's tests.
#include "test_common.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

namespace br::test {

// A fresh folder with BR_APP_DIR, XDG_DATA_HOME and XDG_CONFIG_HOME inside.
class TempHome : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir.emplace("br-core");
        root = m_dir->path;
        app = root / "app";
        setenv("BR_APP_DIR", app.c_str(), 1);
        setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    }
    void TearDown() override { m_dir.reset(); }
    std::filesystem::path root, app;

private:
    std::optional<TempDir> m_dir;
};

}  // namespace br::test
