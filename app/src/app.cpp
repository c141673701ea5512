// The app library; its modules live beside this file and under macos/.
