#include "lumenwick/shell/manifest.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "lumenwick/shell/minisign.h"

namespace lumenwick::shell::manifest {
namespace {

TEST(Manifest, IdentityAndPackage) {
  const auto& m = application_manifest();
  EXPECT_EQ(m.identity.product_name, "Lumenwick");
  EXPECT_EQ(m.identity.version, "0.1.9");
  EXPECT_EQ(m.identity.identifier, "com.lumenwick.desktop");
  EXPECT_FALSE(m.identity.main_binary_name.has_value());
  EXPECT_FALSE(m.identity.schema.has_value());

  const auto& p = package_info();
  EXPECT_EQ(p.name, "Lumenwick");
  EXPECT_EQ(p.version, (SemanticVersion{.major = 0, .minor = 1, .patch = 9}));
  EXPECT_EQ(p.authors, "");
  EXPECT_EQ(p.description, "");
  EXPECT_EQ(p.crate_name, "lumenwick-desktop");
}

TEST(Manifest, DeclaresOnlyTheHiddenTransparentPopover) {
  const auto& m = application_manifest();
  ASSERT_EQ(m.windows.size(), 1u);
  const auto& w = m.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_TRUE(w.create);
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Lumenwick");
  EXPECT_EQ(w.width, 320.0);
  EXPECT_EQ(w.height, 480.0);
  EXPECT_EQ(w.min_width, 320.0);
  EXPECT_EQ(w.min_height, 200.0);
  EXPECT_FALSE(w.max_width || w.max_height || w.x || w.y);
  EXPECT_FALSE(w.center);
  EXPECT_FALSE(w.resizable);
  EXPECT_TRUE(w.maximizable && w.minimizable && w.closable);
  EXPECT_FALSE(w.decorations);
  EXPECT_TRUE(w.transparent);
  EXPECT_TRUE(w.shadow);
  EXPECT_FALSE(w.visible);
  EXPECT_TRUE(w.focus && w.focusable);
  EXPECT_TRUE(w.always_on_top);
  EXPECT_TRUE(w.skip_taskbar);
  EXPECT_EQ(w.window_effects.effects, std::vector<std::string>{"popover"});
  EXPECT_EQ(w.window_effects.state, "active");
  EXPECT_EQ(w.window_effects.radius, 12.0);
  EXPECT_FALSE(w.window_effects.color.has_value());
  EXPECT_FALSE(w.fullscreen || w.maximized || w.always_on_bottom || w.visible_on_all_workspaces ||
               w.content_protected || w.hidden_title || w.accept_first_mouse);
  EXPECT_TRUE(w.drag_drop_enabled && w.allow_link_preview && w.general_autofill_enabled);
  EXPECT_FALSE(w.incognito || w.zoom_hotkeys_enabled || w.browser_extensions_enabled ||
               w.use_https_scheme || w.javascript_disabled || w.disable_input_accessory_view);
  EXPECT_FALSE(w.theme.has_value());
}

TEST(Manifest, BuildBundleSecurityAndSwitches) {
  const auto& m = application_manifest();
  EXPECT_EQ(m.build.frontend_dist, "../dist");
  EXPECT_EQ(m.bundle.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                      "icons/128x128@2x.png", "icons/icon.icns",
                                                      "icons/icon.ico"}));
  EXPECT_EQ(m.bundle.minimum_system_version, "10.13");
  EXPECT_FALSE(m.security.csp || m.security.dev_csp);
  EXPECT_FALSE(m.security.custom_headers || m.security.isolation || m.security.freeze_prototype ||
               m.security.asset_protocol || m.security.capabilities_declared);
  EXPECT_TRUE(m.mac_os_private_api);
  EXPECT_FALSE(m.with_global_script_object);
  EXPECT_FALSE(m.tray_icon_declared);
}

TEST(Manifest, UpdaterEndpointAndKey) {
  const auto& u = application_manifest().updater;
  ASSERT_EQ(u.endpoints.size(), 1u);
  EXPECT_EQ(u.endpoints[0],
            update_service_base() + "/v1/updates/{{target}}/{{arch}}/{{current_version}}");
  EXPECT_TRUE(update_service_base().starts_with("https://"));
  // 152 characters of Base64 that read as a minisign public key.
  EXPECT_EQ(u.pubkey.size(), 152u);
  EXPECT_TRUE(minisign::parse_public_key(u.pubkey).has_value());
}

TEST(UpdateRequestUrl, ReplacesEveryPlaceholderAlsoPercentEncoded) {
  struct Case {
    std::string endpoint;
    std::string expected;
  };
  const Case cases[] = {
      {"https://u.example/v1/updates/{{target}}/{{arch}}/{{current_version}}",
       "https://u.example/v1/updates/linux/x86_64/0.1.9"},
      {"https://u.example/v1/updates/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/"
       "%7B%7Bcurrent_version%7D%7D",
       "https://u.example/v1/updates/linux/x86_64/0.1.9"},
      {"https://u.example/{{target}}?t={{target}}&v={{current_version}}",
       "https://u.example/linux?t=linux&v=0.1.9"},
      {"https://u.example/static.json", "https://u.example/static.json"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(update_request_url(c.endpoint, "0.1.9", "linux", "x86_64"), c.expected) << c.endpoint;
  }
  EXPECT_EQ(update_request_url(), update_service_base() + "/v1/updates/linux/x86_64/0.1.9");
}

TEST(DefaultWindowIcon, CrescentOnNavyWithTransparentCorners) {
  const auto icon = default_window_icon();
  ASSERT_EQ(icon.width, 32u);
  ASSERT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  const auto px = [&](int x, int y) { return &icon.rgba[(y * 32 + x) * 4]; };
  // Corners fully transparent, the middle of each edge opaque.
  for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}}) EXPECT_EQ(px(x, y)[3], 0);
  for (auto [x, y] : {std::pair{16, 0}, {0, 16}, {31, 16}, {16, 31}}) EXPECT_EQ(px(x, y)[3], 255);
  // Soft edges: some corner pixels are partly covered.
  int partial = 0;
  for (std::size_t i = 3; i < icon.rgba.size(); i += 4)
    partial += icon.rgba[i] > 0 && icon.rgba[i] < 255;
  EXPECT_GT(partial, 8);
  // Navy background away from the moon; gold in the moon's body on its left; navy in its opening.
  const auto is = [](const std::uint8_t* p, int r, int g, int b) {
    return p[0] == r && p[1] == g && p[2] == b && p[3] == 255;
  };
  EXPECT_TRUE(is(px(2, 16), 0x0D, 0x0F, 0x24));
  EXPECT_TRUE(is(px(22, 16), 0x0D, 0x0F, 0x24));
  const auto* gold = px(7, 16);
  EXPECT_GE(gold[0], 0xB8);
  EXPECT_LE(gold[0], 0xD2);
  EXPECT_GE(gold[1], 0x92);
  EXPECT_LE(gold[1], 0xA7);
  EXPECT_GE(gold[2], 0x40);
  EXPECT_LE(gold[2], 0x47);
}

}  // namespace
}  // namespace lumenwick::shell::manifest
