#include "outside/scorm_rte/errors.h"

namespace scorm_rte::error {

const wchar_t* text(int code)
{
    switch (code) {
    case none: return L"No Error";
    case general_exception: return L"General Exception";
    case general_initialization_failure: return L"General Initialization Failure";
    case already_initialized: return L"Already Initialized";
    case content_instance_terminated: return L"Content Instance Terminated";
    case general_termination_failure: return L"General Termination Failure";
    case termination_before_initialization: return L"Termination Before Initialization";
    case termination_after_termination: return L"Termination After Termination";
    case retrieve_data_before_initialization: return L"Retrieve Data Before Initialization";
    case retrieve_data_after_termination: return L"Retrieve Data After Termination";
    case store_data_before_initialization: return L"Store Data Before Initialization";
    case store_data_after_termination: return L"Store Data After Termination";
    case commit_before_initialization: return L"Commit Before Initialization";
    case commit_after_termination: return L"Commit After Termination";
    case general_argument_error: return L"General Argument Error";
    case general_get_failure: return L"General Get Failure";
    case general_set_failure: return L"General Set Failure";
    case general_commit_failure: return L"General Commit Failure";
    case undefined_element: return L"Undefined Data Model Element";
    case unimplemented_element: return L"Unimplemented Data Model Element";
    case value_not_initialized: return L"Data Model Element Value Not Initialized";
    case read_only: return L"Data Model Element Is Read Only";
    case write_only: return L"Data Model Element Is Write Only";
    case type_mismatch: return L"Data Model Element Type Mismatch";
    case out_of_range: return L"Data Model Element Value Out Of Range";
    case dependency_not_established: return L"Data Model Dependency Not Established";
    default: return L"";
    }
}

}
