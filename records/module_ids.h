// The module numbers that menus, settings, lists and the page chrome store
// and compare; the module table derives them from a command's key.
#pragma once

namespace tlv {

inline constexpr int kScheduleModule = 1;
inline constexpr int kSettingsModule = 2;
inline constexpr int kMemoModule = 5;
inline constexpr int kTodoModule = 7;
inline constexpr int kTimecardModule = 8;
inline constexpr int kWorkflowModule = 9;
inline constexpr int kMailModule = 10;
inline constexpr int kCirculationModule = 11;
inline constexpr int kHelpModule = 12;
inline constexpr int kForumModule = -1;
inline constexpr int kReportModule = -8;
inline constexpr int kUserListModule = -12;
inline constexpr int kEnqueteModule = -13;
// The two web-link setting pages, which have no module of their own.
inline constexpr int kWebLinkSettingModule = 999;

}  // namespace tlv
