// Yes-or-no questions about the unit, answered from its settings files and
// cached per process or in marker files under "/tmp".
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The unit's factory defaults and its current settings.
#define WLIBC_CONF_DEFAULTS_FILE "/etc.defaults/kestinfo.conf"
#define WLIBC_CONF_SETTINGS_FILE "/etc/kestinfo.conf"

int WLIBCConfDefaultKeyIsYes(const char *key);
int WLIBCConfIsPortbox(void);
int WLIBCConfSupportRaid(void);
int WLIBCConfSupportDualHead(void);
int WLIBCConfSystemDrRunning(void);

#ifdef __cplusplus
}
#endif
