# Compiling a library's files in batches shares the work that every file repeats: above all the
# JSON library's templates, instantiated and compiled again in each file, which take over half of a
# file's compile time. A batch of 8 files compiles in about a third of the time of its files one by
# one, so a clean build takes far less, while an edit recompiles its whole batch: scripts/test turns
# it on and day-to-day builds leave it off.
option(TOVRIN_UNITY_SOURCES "Compile each library's files in batches" OFF)

# Files whose helpers (logging categories, singleton holders, small parsers in unnamed namespaces)
# share names with another file of their batch, relative to src.
set(TOVRIN_UNITY_SEPARATE_FILES
    app/web_module.cpp
    controllers/explorer/explorer_menu_rules.cpp
    controllers/home/app_update_controller.cpp
    controllers/home/chat_page_state.cpp
    controllers/home/chat_page_state_account.cpp
    controllers/home/chat_page_state_agents.cpp
    controllers/home/chat_page_state_watches.cpp
    controllers/home/workspace_inputs.cpp
    controllers/settings/provider_model_section_controller.cpp
    controllers/usage/usage_panel_controller.cpp
    models/markdown_report_message.cpp
    models/planner_suggestion.cpp
    models/usage_event.cpp
    runner/hand_over_server.cpp
    services/a2a/intake_service.cpp
    services/agents/skill_service.cpp
    services/codegen/codegen_chat.cpp
    services/codegen/codegen_chat_history.cpp
    services/codegen/codegen_generation.cpp
    services/codegen/codegen_review.cpp
    services/codegen/codegen_script_run.cpp
    services/config/app_paths.cpp
    services/config/auth_service.cpp
    services/llm/groq_chat_exchange.cpp
    services/llm/llm_http.cpp
    services/llm/llm_service.cpp
    services/llm/llm_tool_orchestrator_service.cpp
    services/llm/openai_responses_exchange.cpp
    services/llm/usage_log_reader.cpp
    services/mcp/mcp_http_session.cpp
    services/mcp/mcp_oauth_callback.cpp
    services/mcp/mcp_oauth_service.cpp
    services/mcp/mcp_registry_catalog_service.cpp
    services/mcp/mcp_service_config.cpp
    services/mcp/mcp_service_handshake.cpp
    services/mcp/mcp_service_json_rpc.cpp
    services/mcp/mcp_service_launch.cpp
    services/mcp/mcp_service_sessions.cpp
    services/mcp/mcp_service_tools.cpp
    services/mcp/mcp_stdio_session.cpp
    services/runs/agent_scheduler_service.cpp
    services/runs/compiled_workflow_attempt.cpp
    services/tools/mcp_tool_schema_source.cpp
    services/tools/tools_service_agent2agent_tools.cpp
    services/tools/tools_service_workflow_tools.cpp
    services/tools/workspace_action_handlers.cpp
    services/workflow/workflow_validation.cpp
    services/workspace/agent_page_service.cpp
    services/workspace/agent_scalar_service.cpp
    services/workspace/agent_table_service.cpp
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
