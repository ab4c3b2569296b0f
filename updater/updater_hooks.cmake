# The hooks, the pre-update check and the key store. The crypto library by
# name, so that the static program links its archive.
target_sources(updater_steps PRIVATE src/updater_hook.cpp src/updater_hook_pre_lib.cpp
               src/updater_precheck.cpp src/pki_vault.cpp src/pki_vault_key.cpp)
target_link_libraries(updater_steps PUBLIC sodium)
