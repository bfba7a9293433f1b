#pragma once
// Failures injected on purpose, so tests can see how the clients take them.
#include <httplib.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "jobs.hpp"
#include "options.hpp"

namespace trevane::standin {

// Applies the request-level faults that match the request's path. Answers true when the fault
// has answered (or dropped) the request itself; false lets it through, possibly after a delay.
bool apply_request_faults(const std::vector<Fault>& faults, std::chrono::milliseconds delay,
                          const httplib::Request& request, httplib::Response& response);

// The job-level faults for a job submitted through `path`.
JobFault job_fault_for(const std::vector<Fault>& faults, std::chrono::milliseconds delay,
                       std::string_view path);

// The file name under which a finished job's video is announced on `path`: its own, or under
// the unknown-video fault a well-formed name that no video has.
std::string announced_video(const std::vector<Fault>& faults, std::string_view path,
                            const std::string& video_name);

}  // namespace trevane::standin
