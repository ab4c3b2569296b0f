/*
 * Holds the two constant tables behind the service configuration and the lookups on them.
 * WLIBServiceCfgValidate walks the first table to check a base file, and
 * WLIBServiceCfgConfigInfoSet uses the second to find where a list is written. Both resolve a
 * row's holder through serviceConfigHolder, so a null holder means the root in either table.
 */
#include <string.h>

#include "servicecfg_internal.h"

namespace kestcore {

// A required row with a holder makes the holder required too: without "init_job_map" the "upstart"
// row fails as well. The "required_resource" rows are optional, so that object may be left out.
const ServiceRequiredKey kServiceRequiredKeys[] = {
    {"service_name", nullptr, json_type_string, false},
    {"user_controllable", nullptr, json_type_string, false},
    {"support_one_click_enable", nullptr, json_type_string, false},
    {"auto_start", nullptr, json_type_string, true},
    {"volume", "required_resource", json_type_array, false},
    {"share", "required_resource", json_type_array, false},
    {"custom", "required_resource", json_type_array, false},
    {"init_job_map", nullptr, json_type_object, true},
    {"upstart", "init_job_map", json_type_array, true},
    {"sysv", "init_job_map", json_type_array, false},
    {"required_kestservice", nullptr, json_type_array, false},
    {"conflict_kestservice", nullptr, json_type_array, false},
    {"firewall_section_map", nullptr, json_type_array, false},
    {"status_hook", nullptr, json_type_string, false},
    {"start_hook", nullptr, json_type_string, false},
    {"stop_hook", nullptr, json_type_string, false},
    {"restart_hook", nullptr, json_type_string, false},
    {"reload_hook", nullptr, json_type_string, false},
    {"display_name", nullptr, json_type_string, false},
    {"skip_bootup_check", nullptr, json_type_string, false},
    {"request_service", nullptr, json_type_array, false},
    {"set_start_on_bootup", nullptr, json_type_string, false},
    {"set_stop_on_bootup", nullptr, json_type_string, false},
};
// The header declares the array without a size, so the count has to be taken here, where the rows
// are visible.
const int kServiceRequiredKeyCount = sizeof(kServiceRequiredKeys) / sizeof(kServiceRequiredKeys[0]);

namespace {

// The last column is the layer, which also indexes the path patterns: 1 is the override directory
// and 2 the run-time one. The ids are distinct powers of two.
const ServiceConfigInfo kConfigInfos[] = {
    {1, "volume", "required_resource", 1},
    {2, "share", "required_resource", 1},
    {128, "custom", nullptr, 2},
    {4, "upstart", "init_job_map", 1},
    {8, "sysv", "init_job_map", 1},
    {16, "required_kestservice", nullptr, 1},
    {32, "conflict_kestservice", nullptr, 1},
    {64, "firewall_section_map", nullptr, 1},
    {256, "request_service", nullptr, 1},
};

}  // namespace

// Ids are matched whole and not as bit flags: 3, the sum of ids 1 and 2, finds no row. The row is
// static and must not be freed.
const ServiceConfigInfo *serviceConfigInfoOf(int id) {
    for (const ServiceConfigInfo &row : kConfigInfos)
        if (row.id == id) return &row;
    return nullptr;
}

// The result is borrowed from root, and its type is not checked: it may be a string or an array,
// so callers test for an object before using it.
json_object *serviceConfigHolder(json_object *root, const char *holder) {
    if (!holder) return root;
    json_object *member = nullptr;
    return json_object_object_get_ex(root, holder, &member) ? member : nullptr;
}

}  // namespace kestcore
