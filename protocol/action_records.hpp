/*
 * Holds the data of these bridge records as plain structs and tells the JSON codec how each maps
 * to its wire form. The structs come first, in the protocol namespace, and the registrations
 * follow in the json namespace, one for each struct. A new member needs both a declaration and a
 * field entry under its wire name. Records nested by value, such as the authentication inputs and
 * the metric exception, are defined before the records that contain them.
 */
#pragma once

// Action-result, log, metric and authentication-context records of the page bridge.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json/codec.hpp"
#include "common/secret/secret_text.hpp"
#include "protocol/bridge_enums.hpp"

namespace corvanes::protocol {

struct ActionSuccess {
  std::string code;
};

struct ActionFailure {
  std::string exception_type;
  std::string error_code;
  std::string error_message;
};

struct DisconnectRequest {
  std::string disconnect_code;
};

struct LogMessage {
  std::string message;
  std::string log_level;
};

struct LogUploadDetails {
  std::string client_log_files;
  std::string protocol_log_files;
};

struct EligibleLogFileInfo {
  std::string eligible_log_file_name;
};

struct LogUploadData {
  std::string log_upload_file_name;
  // Raw bytes rather than a string, so the content need not be valid text.
  std::vector<std::uint8_t> log_upload_data;
};

struct AuthContextInputs {
  // The value of a record built without choosing a protocol; set it explicitly where KELVOR is
  // meant.
  SessionProtocol session_protocol = SessionProtocol::PCoIP;
};

struct AuthContextRequest {
  AuthContextRequestType auth_context_request_type = AuthContextRequestType::ReconnectionContext;
  AuthContextInputs auth_context_inputs;
};

struct AuthContextResponse {
  std::string username;
  // Kept as SecretText, unlike the plain username, so code that fills or reads this record has to
  // handle the two differently.
  SecretText password;
};

struct MetricException {
  std::string error_message;
  std::string error_type;
  std::string error_code;
  std::string error_reason;
  std::string stack_trace;
};

struct MetricMessage {
  std::string metric_operation;
  // Optional, so a missing result stays distinct from an empty one: nullopt is not the same as "".
  // The name below works alike.
  std::optional<std::string> metric_result;
  std::optional<std::string> metric_name;
  // Text, so a number has to be formatted by whoever fills the record.
  std::string value;
  // One value for each name, held in sorted order of the names whatever the order of insertion.
  std::map<std::string, std::string> dimensions;
  // Not optional: a metric without an error still has this member, with its strings empty.
  MetricException exception;
};

}  // namespace corvanes::protocol

namespace corvanes::json {

// In each registration R stands for the record type given first. A field pairs the member's C++
// name with its wire name and a pointer to the member.
CORVANES_JSON_RECORD(protocol::ActionSuccess, "ActionSuccess", field("code", "Code", &R::code));
CORVANES_JSON_RECORD(protocol::ActionFailure, "ActionFailure",
                     field("exception_type", "ExceptionType", &R::exception_type),
                     field("error_code", "ErrorCode", &R::error_code),
                     field("error_message", "ErrorMessage", &R::error_message));
CORVANES_JSON_RECORD(protocol::DisconnectRequest, "DisconnectRequest",
                     field("disconnect_code", "DisconnectCode", &R::disconnect_code));
CORVANES_JSON_RECORD(protocol::LogMessage, "LogMessage", field("message", "Message", &R::message),
                     field("log_level", "LogLevel", &R::log_level));
CORVANES_JSON_RECORD(protocol::LogUploadDetails, "LogUploadDetails",
                     field("client_log_files", "ClientLogFiles", &R::client_log_files),
                     field("protocol_log_files", "ProtocolLogFiles", &R::protocol_log_files));
CORVANES_JSON_RECORD(protocol::EligibleLogFileInfo, "EligibleLogFileInfo",
                     field("eligible_log_file_name", "EligibleLogFileName", &R::eligible_log_file_name));
CORVANES_JSON_RECORD(protocol::LogUploadData, "LogUploadData",
                     field("log_upload_file_name", "LogUploadFileName", &R::log_upload_file_name),
                     field("log_upload_data", "LogUploadData", &R::log_upload_data));
CORVANES_JSON_RECORD(protocol::AuthContextInputs, "AuthContextInputs",
                     field("session_protocol", "SessionProtocol", &R::session_protocol));
CORVANES_JSON_RECORD(protocol::AuthContextRequest, "AuthContextRequest",
                     field("auth_context_request_type", "AuthContextRequestType", &R::auth_context_request_type),
                     field("auth_context_inputs", "AuthContextInputs", &R::auth_context_inputs));
// The wire name is "UserName" with a capital N, so it cannot be derived from the member name
// `username`.
CORVANES_JSON_RECORD(protocol::AuthContextResponse, "AuthContextResponse", field("username", "UserName", &R::username),
                     field("password", "Password", &R::password));
CORVANES_JSON_RECORD(protocol::MetricException, "MetricException",
                     field("error_message", "ErrorMessage", &R::error_message),
                     field("error_type", "ErrorType", &R::error_type), field("error_code", "ErrorCode", &R::error_code),
                     field("error_reason", "ErrorReason", &R::error_reason),
                     field("stack_trace", "StackTrace", &R::stack_trace));
// The operation goes by plain "Operation", without the "Metric" prefix that the result and the
// name carry on the wire.
CORVANES_JSON_RECORD(protocol::MetricMessage, "MetricMessage",
                     field("metric_operation", "Operation", &R::metric_operation),
                     field("metric_result", "MetricResult", &R::metric_result),
                     field("metric_name", "MetricName", &R::metric_name), field("value", "Value", &R::value),
                     field("dimensions", "Dimensions", &R::dimensions), field("exception", "Exception", &R::exception));

}  // namespace corvanes::json
