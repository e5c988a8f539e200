// A small cobra program with the agent's command tree and flags: the
// yardstick for the start-up time of `zelk-agent --help`.
package main

import (
	"fmt"
	"os"

	"github.com/spf13/cobra"
)

func main() {
	root := &cobra.Command{Use: "zelk_agent"}
	root.PersistentFlags().StringP("key-path", "p", "/opt/korvanet/zelk-agent/keys", "Path to store the ECDSA keys")
	root.PersistentFlags().StringP("mgr-endpoint", "e", "https://manager.zelk.example/reved/endpoint", "management platform endpoint")
	root.PersistentFlags().StringP("reward-address", "r", "", "reward address")
	for _, c := range []struct{ name, short string }{
		{"check", "Check the dependencies"},
		{"register", "Register zelk agent"},
		{"start", "Start zelk agent"},
	} {
		root.AddCommand(&cobra.Command{Use: c.name, Short: c.short, Run: func(*cobra.Command, []string) {}})
	}
	if err := root.Execute(); err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
}
