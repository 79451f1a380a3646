# The map page lies beside each program that opens it (a test, a benchmark), as it does beside
# the tool; a test may put a page of its own there instead (the second argument). Copied at
# every build of the program, not only when it links: an edit of the page alone must reach it.
function(corlune_copy_map_page target)
    set(page ${PROJECT_SOURCE_DIR}/resources/bdmap.html)
    if(ARGC GREATER 1)
        set(page ${ARGV1})
    endif()
    add_custom_target(${target}_map_page
        COMMAND ${CMAKE_COMMAND} -E copy_if_different
                ${page} $<TARGET_FILE_DIR:${target}>/bdmap.html
        VERBATIM)
    add_dependencies(${target} ${target}_map_page)
endfunction()
