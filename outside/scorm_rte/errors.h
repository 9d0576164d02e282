#pragma once

// The error codes of the SCORM 2004 run-time API and their texts.

namespace scorm_rte::error {

constexpr int none = 0;
constexpr int general_exception = 101;
constexpr int general_initialization_failure = 102;
constexpr int already_initialized = 103;
constexpr int content_instance_terminated = 104;
constexpr int general_termination_failure = 111;
constexpr int termination_before_initialization = 112;
constexpr int termination_after_termination = 113;
constexpr int retrieve_data_before_initialization = 122;
constexpr int retrieve_data_after_termination = 123;
constexpr int store_data_before_initialization = 132;
constexpr int store_data_after_termination = 133;
constexpr int commit_before_initialization = 142;
constexpr int commit_after_termination = 143;
constexpr int general_argument_error = 201;
constexpr int general_get_failure = 301;
constexpr int general_set_failure = 351;
constexpr int general_commit_failure = 391;
constexpr int undefined_element = 401;
constexpr int unimplemented_element = 402;
constexpr int value_not_initialized = 403;
constexpr int read_only = 404;
constexpr int write_only = 405;
constexpr int type_mismatch = 406;
constexpr int out_of_range = 407;
constexpr int dependency_not_established = 408;

/// The code's text ("General Exception", ...); empty for a code the API does not define.
const wchar_t* text(int code);

}
