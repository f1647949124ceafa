#pragma once

// The ids of the settings schemas the viewer opens, in one place.

namespace viewer::config {

// Kept by the viewer between runs.
inline constexpr const char kStateConnectionSchema[] = "com.ostrel.corvanesclient.vyx.state.connection";
inline constexpr const char kStateHistoryEntrySchema[] = "com.ostrel.corvanesclient.vyx.state.history-entry";
inline constexpr const char kStateWindowSchema[] = "com.ostrel.corvanesclient.vyx.state.window";
inline constexpr const char kStateLatestMonitorsSchema[] = "com.ostrel.corvanesclient.vyx.state.latest-monitors";

// The connection configuration's settings.
inline constexpr const char kProxySchema[] = "com.ostrel.corvanesclient.vyx.proxy";
inline constexpr const char kDisplaySchema[] = "com.ostrel.corvanesclient.vyx.display";
inline constexpr const char kAudioSchema[] = "com.ostrel.corvanesclient.vyx.audio";
inline constexpr const char kExtensionsSchema[] = "com.ostrel.corvanesclient.vyx.extensions";

// The session's input and display quality.
inline constexpr const char kKeyboardSchema[] = "com.ostrel.corvanesclient.vyx.keyboard";
inline constexpr const char kMouseSchema[] = "com.ostrel.corvanesclient.vyx.mouse";
inline constexpr const char kQualitySchema[] = "com.ostrel.corvanesclient.vyx.quality";

// The application's logging, metrics and security settings.
inline constexpr const char kLogSchema[] = "com.ostrel.corvanesclient.vyx.log";
inline constexpr const char kMetricsSchema[] = "com.ostrel.corvanesclient.vyx.metrics";
inline constexpr const char kMetricsCarbonSchema[] = "com.ostrel.corvanesclient.vyx.metrics.carbon";
inline constexpr const char kSecuritySchema[] = "com.ostrel.corvanesclient.vyx.security";

}  // namespace viewer::config
