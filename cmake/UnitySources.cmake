# Compiling a library's files in batches shares the work that every file repeats: above all the
# JSON library's templates, instantiated and compiled again in each file, which take over half of a
# file's compile time. A batch of 8 files compiles in about a third of the time of its files one by
# one, so a clean build takes far less, while an edit recompiles its whole batch: scripts/test turns
# it on and day-to-day builds leave it off.
option(TOVRIN_UNITY_SOURCES "Compile each library's files in batches" OFF)

# Files whose helpers (logging categories, singleton holders, small parsers in unnamed namespaces)
# share names with another file of their batch, relative to src.
set(TOVRIN_UNITY_SEPARATE_FILES
    ui/codegen/codegen_console_panel.cpp
    ui/explorer/agent_sidebar_delegate.cpp
    ui/feedback/feedback_page.cpp
    ui/home/desktop_window_buttons.cpp
    ui/home/editor_tab_bar.cpp
    ui/mcp_setup/mcp_servers_sidebar.cpp
    ui/mcp_setup/mcp_setup_page.cpp
    ui/panes/artifact_row_delegate.cpp
    ui/panes/execution_history_panel.cpp
    ui/panes/execution_session_delegate.cpp
    ui/panes/execution_transcript_view.cpp
    ui/planner/planner_console_panel.cpp
    ui/planner/planner_console_view.cpp
    ui/run_console/mcp_access_request_card.cpp
    ui/settings/agent_template_dialog.cpp
    ui/settings/settings_dialog.cpp
    ui/usage/usage_day_card.cpp
    ui/widgets/section_header.cpp
)

if(TOVRIN_UNITY_SOURCES)
    set(unity_targets tovrin_models tovrin_platform tovrin_core tovrin_controllers tovrin_ui
        tovrin_ui_web tovrin_app tovrin_runner_kit tovrin_loopback_http tovrin_devcloud_kit)
    list(TRANSFORM TOVRIN_UNITY_SEPARATE_FILES PREPEND ${CMAKE_SOURCE_DIR}/src/
         OUTPUT_VARIABLE separate_files)
    foreach(target ${unity_targets})
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
        # In a batch every file is an included file, so types in unnamed namespaces used by
        # members would be reported as if a header declared them.
        target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
        set_source_files_properties(${separate_files} TARGET_DIRECTORY ${target}
            PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endforeach()
endif()
