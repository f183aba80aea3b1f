# Settings fixed when the program is built: remote hosts, their keys and the launch options.
# They end up in a generated header read by platform/build_settings.cpp; code never spells them.

set(TOVRIN_FUNCTIONS_BASE_URL "" CACHE STRING "Base URL of the maker's cloud functions")
set(TOVRIN_WEB_SITE_BASE_URL "" CACHE STRING "Base URL of the maker's web site")
set(TOVRIN_IDENTITY_BASE_URL "https://identitytoolkit.googleapis.com" CACHE STRING "Identity service host")
set(TOVRIN_SECURE_TOKEN_BASE_URL "https://securetoken.googleapis.com" CACHE STRING "Secure-token service host")
set(TOVRIN_IDENTITY_WEB_KEY "" CACHE STRING "Web API key of the identity service")
set(TOVRIN_ANALYTICS_HOST "" CACHE STRING "Product-analytics host (empty: telemetry sends nothing)")
set(TOVRIN_ANALYTICS_KEY "" CACHE STRING "Product-analytics project key")
set(TOVRIN_GOOGLE_OAUTH_CLIENT_ID "" CACHE STRING "Desktop Google OAuth client id handed to MCP servers")
set(TOVRIN_GOOGLE_OAUTH_CLIENT_SECRET "" CACHE STRING "Desktop Google OAuth client secret handed to MCP servers")
set(TOVRIN_OPENAI_BASE_URL "https://api.openai.com" CACHE STRING "OpenAI API base URL")
set(TOVRIN_ANTHROPIC_BASE_URL "https://api.anthropic.com" CACHE STRING "Anthropic API base URL")
set(TOVRIN_GROQ_BASE_URL "https://api.groq.com" CACHE STRING "Groq API base URL")
set(TOVRIN_OLLAMA_BASE_URL "http://127.0.0.1:11434" CACHE STRING "Local Ollama server base URL")
set(TOVRIN_OLLAMA_DOWNLOAD_URL "https://ollama.com/download" CACHE STRING
    "Public download page of the local model server, opened for a manual installation")
set(TOVRIN_WEATHER_SERVICE_URL "https://wttr.in" CACHE STRING
    "Public weather service the start-of-day template asks the model to call")
set(TOVRIN_PYTHON_PACKAGE_INDEX_URL "https://pypi.org/simple" CACHE STRING
    "Simple index root of the public Python package index, the fallback index of registry MCP servers")
set(TOVRIN_CODEX_LAUNCHER "" CACHE STRING "Launcher of the coding agent's command line for headless runs (empty: the system's default)")

# The eight launch options; empty in this build, so environment variables and defaults decide.
foreach(option APP_ROOT APP_DATA_ROOT BOOTSTRAP_CONFIG_PATH AGENTS_ROOT LLM_CONFIG_PATH
        MCP_CONFIG_PATH AUTH_CONFIG_PATH UPDATE_MANIFEST_URL)
    set(TOVRIN_LAUNCH_${option} "" CACHE STRING "Launch option ${option}")
endforeach()

configure_file(${CMAKE_SOURCE_DIR}/cmake/build_settings_config.h.in
               ${CMAKE_BINARY_DIR}/generated/build_settings_config.h @ONLY)
