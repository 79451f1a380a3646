# Install helpers for every program of the Debian package (packaging/CMakeLists.txt).
include(GNUInstallDirs)

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Debian wants manual pages and changelogs compressed with gzip -9n (no name, no time stamp).
# Each compressed file has a target of its own, which the package's build target depends on.
set_property(GLOBAL PROPERTY corlune_compressed_targets "")
function(corlune_gzip source output)
    add_custom_command(OUTPUT ${output}
        COMMAND gzip -9nc ${source} > ${output}
        DEPENDS ${source}
        COMMENT "Compressing ${source}")
    get_filename_component(name ${output} NAME)
    string(MAKE_C_IDENTIFIER "corlune_gz_${name}" target)
    add_custom_target(${target} DEPENDS ${output})
    set_property(GLOBAL APPEND PROPERTY corlune_compressed_targets ${target})
endfunction()

file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/packaging/man)
function(corlune_install_man_page page)
    get_filename_component(name ${page} NAME)
    string(REGEX MATCH "[0-9]$" section ${name})
    set(output ${PROJECT_BINARY_DIR}/packaging/man/${name}.gz)
    corlune_gzip(${page} ${output})
    install(FILES ${output} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endfunction()
